/*
 * Builds the panel's answers: redirects, HTML pages and JSON, plus small helpers for the text
 * inside them. `ir_hecho` adds its result to the address and hands it to `ir`, so both kinds of
 * redirect pass the same check on their target. Pages and JSON are marked no-store.
 */
#include "pelmo_panel/respuesta.hpp"

#include "pelmo_panel/forma.hpp"

namespace pelmo_panel {

// Names are compared byte for byte, so ask in lowercase, as the builders below write them. The
// first match wins.
std::optional<std::string_view> Respuesta::cabecera(std::string_view nombre) const {
  for (const auto& [n, v] : cabeceras)
    if (n == nombre) return v;
  return std::nullopt;
}

Respuesta ir(std::string_view destino) {
  bool limpio = true;
  for (const char c : destino) {
    const auto b = static_cast<unsigned char>(c);
    // A line break in the target would end the location header early, so one control byte other
    // than tab sends the reader to "/_/" instead.
    if ((b < 0x20 && b != '\t') || b == 0x7F) limpio = false;
  }
  Respuesta r;
  r.estado = 303;
  r.cabeceras.emplace_back("location", limpio ? std::string(destino) : std::string("/_/"));
  return r;
}

Respuesta ir_hecho(std::string_view destino, std::string_view hecho, std::string_view que) {
  std::string a(destino);
  // "/_/users" gets "?done=", while "/_/diff?a=1" gets "&done=", keeping the query it had.
  a += destino.find('?') == std::string_view::npos ? '?' : '&';
  a += "done=" + forma::codificar(hecho);
  if (!que.empty()) a += "&what=" + forma::codificar(que);
  return ir(a);
}

Respuesta html(std::uint16_t estado, std::string pagina) {
  // Made once: each page copies them, with room for the cookies a page may add.
  static const std::vector<std::pair<std::string, std::string>> kCabeceras = {
      {"content-type", "text/html; charset=utf-8"},
      {"cache-control", "no-store"},
      {"x-frame-options", "DENY"},
      {"referrer-policy", "same-origin"},
      {"x-content-type-options", "nosniff"},
      {"content-security-policy", std::string(kPoliticaContenido)}};
  Respuesta r;
  r.estado = estado;
  r.cabeceras.reserve(kCabeceras.size() + 2);
  r.cabeceras.insert(r.cabeceras.end(), kCabeceras.begin(), kCabeceras.end());
  r.cuerpo = std::move(pagina);
  return r;
}

Respuesta json_r(std::uint16_t estado, const nlohmann::json& valor) {
  Respuesta r;
  r.estado = estado;
  r.cabeceras = {{"content-type", "application/json; charset=utf-8"}, {"cache-control", "no-store"}};
  // Invalid UTF-8 is replaced in the output; the default handler would throw.
  r.cuerpo = valor.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

std::string csrf_campo(std::string_view csrf) {
  return "<input type=hidden name=csrf value=\"" + forma::esc(csrf) + "\">";
}

// A string comes out without quotes and the number 5 as "5"; a null pointer and a JSON null both
// give empty text.
std::string texto(const nlohmann::json* valor) {
  if (!valor || valor->is_null()) return {};
  if (valor->is_string()) return valor->get<std::string>();
  return valor->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelmo_panel
