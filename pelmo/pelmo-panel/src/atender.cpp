/*
 * Turns a raw request into the Pedido that the router works on, runs the router, and then offers
 * the finished change to the history. The helpers before it need no body: they look at the method,
 * the target and the headers to tell whether a session is open, how large a body may be, and
 * whether an upload gets its own receiver. Sessions come from the shared table in `sesiones`, and
 * looking one up there also renews it. The numbered steps depend on each other, since language,
 * path and query must be known before an oversized body can be answered.
 */
#include "base/utf8.hpp"
#include "keldo_funcion_accounts/accounts.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/subida.hpp"

namespace pelmo_panel {

namespace {

// Tab and visible ASCII only.
bool legible(std::string_view v) {
  for (const char c : v) {
    // Bytes from 0x80 up fail too, so UTF-8 text beyond ASCII is rejected, while an empty value
    // passes.
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::string_view recortar(std::string_view s) {
  constexpr std::string_view kBlancos = " \t";
  const auto i = s.find_first_not_of(kBlancos);
  if (i == std::string_view::npos) return {};
  // For "  a " the first and last kept positions are both 2, which gives length 2 - 2 + 1 = 1.
  return s.substr(i, s.find_last_not_of(kBlancos) - i + 1);
}

// The first match wins. Names are compared exactly, so the lookup relies on header names arriving
// in lower case.
std::optional<std::string_view> primera(const Peticion& p, std::string_view nombre) {
  for (const auto& [n, v] : p.cabeceras)
    if (n == nombre) return v;
  return std::nullopt;
}

// The address keldo's proxy appended last: the elements before it are whatever the client sent.
std::optional<keldo_core::red::Ip> reenviado(const Peticion& p) {
  // A repeated header overwrites the earlier one, so the last header's last element is what
  // counts. If that header is not legible, no earlier one is tried.
  std::optional<std::string_view> ultimo;
  for (const auto& [n, v] : p.cabeceras)
    if (n == "x-forwarded-for") ultimo = v;
  if (!ultimo || !legible(*ultimo)) return std::nullopt;
  const auto coma = ultimo->rfind(',');
  return keldo_core::red::Ip::leer(recortar(coma == std::string_view::npos ? *ultimo : ultimo->substr(coma + 1)));
}

// The change's name in its commit: the path without its leading "/_/", and the language.
std::string rotulo_de_cambio(const Pedido& p) {
  std::string_view ruta = p.ruta;
  while (ruta.starts_with("/_/")) ruta.remove_prefix(3);
  // A POST to "/_/users?lang=en" is labelled "users (en)".
  std::string rotulo(ruta);
  if (auto l = p.consulta.find("lang"); l != p.consulta.end()) rotulo += " (" + l->second + ")";
  return rotulo;
}

// A successful POST of a signed-in user becomes a commit before its answer leaves; whatever
// becomes of it, the answer stays as the router made it.
void entregar_a_historia(Panel& panel, const Pedido& p, const Respuesta& r) {
  const auto& dir = panel.config.repo_historia;
  // Redirects pass this test, as their status is below 400. The session is the one found before
  // routing, and signing in or out changes no content.
  if (p.metodo != "POST" || r.estado >= 400 || !dir || !p.sesion || p.ruta == "/_/login" || p.ruta == "/_/logout")
    return;
  const std::string rotulo = rotulo_de_cambio(p);
  const std::string& usuario = p.sesion->second.usuario;
  auto llave = panel.llave_de(p.sesion->second);
  // Without the user's key nothing can be versioned. The save itself already happened, so this
  // only leaves a notice.
  if (!llave) {
    historia::avisar(usuario + " guardó sin llave abierta (sesión de antes de la historia): no queda en dorsk");
    return;
  }
  // The message's first line is the user and the label; after a blank line the user is repeated as
  // a trailer. The key moves into the change, so `llave` must not be used afterwards.
  historia::Cambio cambio{*dir, panel.config.fuente, usuario + ": " + rotulo + "\n\nPelmo-User: " + usuario, usuario,
                          r.se_publico ? std::optional(r.se_publico->hash) : std::nullopt, std::move(llave)};
  // The content is already saved by now, so an exception from the history must end here instead of
  // replacing the answer.
  try {
    if (auto v = historia::versionar(panel, cambio); !v)
      historia::avisar("la historia no pudo guardar «" + rotulo + "» de " + usuario + ": " + v.error());
  } catch (...) {
    historia::avisar("la historia se cayó guardando «" + rotulo + "»");
  }
}

// Every cookie header joined as one text, as a browser sends them; none without any.
std::optional<std::string> galletas_de(const Peticion& p) {
  std::optional<std::string> galletas;
  for (const auto& [n, v] : p.cabeceras) {
    // An illegible cookie header is dropped alone; the others still count.
    if (n != "cookie" || !legible(v)) continue;
    galletas = galletas ? *galletas + "; " + v : v;
  }
  return galletas;
}

// Division rounds down: 65536 gives "64 KB", and 1572864, one and a half times 1048576, gives "1
// MB".
std::string limite_texto(std::uint64_t tope) {
  if (tope < 1048576) return std::to_string(tope / 1024) + " KB";
  return std::to_string(tope / 1048576) + " MB";
}

}  // namespace

// This is more than a check: `ver` marks a live session as just used and ends an expired one.
bool Panel::con_sesion(const Peticion& p) {
  const auto token = forma::cookie(galletas_de(p), nombre_cookie(""));
  return token && sesiones.ver(*token);
}

// An open session gets the configured limit on every path. Without one, comment paths have their
// own limit and the rest share another. `atender` calls this again to name the limit in its 413.
std::uint64_t Panel::tope_de(const Peticion& p) {
  if (con_sesion(p)) return config.tope_cuerpo;
  const std::string_view ruta = std::string_view(p.destino).substr(0, p.destino.find('?'));
  // The slash in the prefix keeps a path such as "/_commentsx" from getting the comment limit.
  if (ruta == "/_comments" || ruta.starts_with("/_comments/")) return kTopeComentarios;
  return kTopeSinSesion;
}

std::unique_ptr<Subida> Panel::subida_para(const Peticion& p) {
  // When there is no "?", find returns npos and substr keeps the whole target.
  if (p.metodo != "POST" || p.destino.substr(0, p.destino.find('?')) != "/_/media") return nullptr;
  const auto tipo = primera(p, "content-type");
  // The session is checked last, so the table is consulted only for a multipart POST to the media
  // path.
  if (!tipo || !legible(*tipo) || !tipo->starts_with("multipart/form-data") || !con_sesion(p)) return nullptr;
  return Subida::abrir(config.fuente, *tipo);
}

// True for a request without a body, and for a GET of the login or language path that carries no
// sign of a session cookie.
bool Panel::sin_espera(const Peticion& p) const {
  if (!p.cuerpo) return true;
  if (p.metodo != "GET") return false;
  const std::string_view ruta = std::string_view(p.destino).substr(0, p.destino.find('?'));
  if (ruta != "/_/login" && ruta != "/_/lang") return false;
  std::string sesion;
  for (const auto& [n, v] : p.cabeceras) {
    if (n != "cookie") continue;
    if (sesion.empty()) sesion = nombre_cookie("") + "=";
    // The match is a plain substring search, so a longer cookie name ending in the session's name
    // also counts. That errs towards false.
    if (v.find(sesion) != std::string::npos) return false;
  }
  return true;
}

Respuesta Panel::atender(const std::shared_ptr<Panel>& panel, Peticion peticion, keldo_core::red::Ip cliente) {
  Panel& yo = *panel;
  const Config& c = yo.config;
  Pedido p;
  p.panel = panel.get();
  p.cliente_se_fue = std::move(peticion.cliente_se_fue);

  // 1. Content type.
  if (auto t = primera(peticion, "content-type"); t && legible(*t)) p.tipo = std::string(*t);

  // 2. Client address.
  p.ip = cliente;
  // The forwarded address replaces the peer's only when the configuration trusts it and it parses;
  // otherwise the connection's own address stays.
  if (c.confiar_reenvio)
    if (auto ip = reenviado(peticion)) p.ip = ip->sin_mapeo();

  // 3. Cookie text.
  const std::optional<std::string> galletas = galletas_de(peticion);
  const auto galleta = [&](std::string_view sufijo) -> std::optional<std::string> {
    if (!galletas) return std::nullopt;
    return forma::cookie(galletas, yo.nombre_cookie(sufijo));
  };
  if (galletas) p.ficha_lector = keldo_funcion_accounts::ficha_de_cookies(*galletas);

  // 4. Language.
  std::string codigo = "es";
  // The cookie counts only for these three codes; any other value falls through to the browser's
  // header.
  if (auto l = galleta("-lang"); l && (*l == "es" || *l == "en" || *l == "qu")) {
    codigo = *l;
  } else if (auto a = primera(peticion, "accept-language"); a && legible(*a)) {
    // Only the first range is used, without its weight: "en-US;q=0.9, es" becomes "en-US".
    std::string_view rango = a->substr(0, a->find(','));
    rango = recortar(rango.substr(0, rango.find(';')));
    if (!rango.empty()) codigo = std::string(rango);
  }
  p.idioma = lokia_localize::elegir(codigo);

  // 8 (early, for the 413's `json`). Method, path and query.
  p.metodo = std::move(peticion.metodo);
  const auto interrogacion = peticion.destino.find('?');
  // The path is copied out and `destino` left intact, because `tope_de` reads it again below.
  p.ruta = peticion.destino.substr(0, interrogacion);
  if (p.ruta.empty()) p.ruta = "/";
  if (interrogacion != std::string::npos) p.consulta = forma::campos(peticion.destino.substr(interrogacion + 1));

  // 5. The body, within the limit.
  if (!peticion.cuerpo) {
    const std::string mensaje = p.ta("pelmo-upload-too-big", {{"tope", limite_texto(yo.tope_de(peticion))}});
    if (p.consulta.contains("json")) return json_r(413, {{"error", mensaje}});
    return html(413, "<!doctype html><meta charset=utf-8><p>" + forma::esc(mensaje) + "</p>");
  }
  p.cuerpo = std::move(*peticion.cuerpo);
  p.subida = std::move(peticion.subida);

  // 6. Session; the ended ones go first, and their keys with them.
  yo.sesiones.purgar();
  if (auto token = galleta("")) {
    if (auto s = yo.sesiones.ver(*token)) p.sesion = yo.sesion_vigente(std::move(*token), std::move(*s));
  }

  // 7. Urlencoded form.
  if (p.tipo.starts_with("application/x-www-form-urlencoded"))
    p.forma = forma::campos(base::utf8_reparado(p.cuerpo));

  // 9. Preview commit.
  if (auto v = galleta("-vista"); v && hex64(*v)) p.vista = std::move(*v);

  // 11, 12. The pre-login value and the router; 13, the history.
  Respuesta r = yo.rutear_sin_historia(p, galleta("-pre"));
  // This must follow the router, since it needs the final status and the published hash.
  entregar_a_historia(yo, p, r);
  return r;
}

}  // namespace pelmo_panel
