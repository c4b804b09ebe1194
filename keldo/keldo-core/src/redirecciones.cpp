#include "keldo_core/redirecciones.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace keldo_core::redirecciones {

namespace {

// The length of the Unicode white-space character that begins `t`, or 0.
size_t blanco_al_inicio(std::string_view t) {
  if (t.empty()) return 0;
  const auto b = static_cast<unsigned char>(t[0]);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  // The non-ASCII white space of Unicode, in UTF-8.
  static constexpr std::array<std::string_view, 19> kBlancos = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (std::string_view b : kBlancos)
    if (t.starts_with(b)) return b.size();
  return 0;
}

// The same at the end of `t`.
size_t blanco_al_final(std::string_view t) {
  for (size_t largo = 1; largo <= 3 && largo <= t.size(); ++largo)
    if (blanco_al_inicio(t.substr(t.size() - largo)) == largo) return largo;
  return 0;
}

std::vector<std::string_view> campos(std::string_view linea) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < linea.size()) {
    if (const size_t b = blanco_al_inicio(linea.substr(i))) {
      i += b;
      continue;
    }
    const size_t inicio = i;
    while (i < linea.size() && blanco_al_inicio(linea.substr(i)) == 0) ++i;
    out.push_back(linea.substr(inicio, i - inicio));
  }
  return out;
}

std::optional<uint16_t> leer_estado(std::string_view t) {
  if (t.starts_with("+")) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint16_t n = 0;
  const auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  if (n != 301 && n != 302 && n != 303 && n != 307 && n != 308) return std::nullopt;
  return n;
}

}  // namespace

Tabla leer(std::string_view texto) {
  Tabla tabla;
  while (!texto.empty()) {
    const size_t salto = texto.find('\n');
    std::string_view linea = texto.substr(0, salto);
    texto.remove_prefix(salto == std::string_view::npos ? texto.size() : salto + 1);
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    while (const size_t b = blanco_al_inicio(linea)) linea.remove_prefix(b);
    while (const size_t b = blanco_al_final(linea)) linea.remove_suffix(b);
    if (linea.empty() || linea.front() == '#') continue;

    const std::vector<std::string_view> c = campos(linea);
    if (c.size() < 2) continue;
    const std::optional<uint16_t> codigo = c.size() >= 3 ? leer_estado(c[2]) : std::optional<uint16_t>(301);
    if (!codigo) continue;
    const std::string_view origen = c[0], destino = c[1];
    if (!origen.starts_with('/')) continue;
    if (!destino.starts_with('/') && !destino.starts_with("http://") && !destino.starts_with("https://")) continue;
    tabla.insert_or_assign(std::string(origen), Destino{std::string(destino), *codigo});
  }
  return tabla;
}

const Destino* buscar(const Tabla& tabla, std::string_view ruta, std::string_view consulta) {
  auto hallar = [&](std::string_view clave) -> const Destino* {
    const auto it = tabla.find(clave);
    return it == tabla.end() ? nullptr : &it->second;
  };
  std::string clave;
  if (!consulta.empty()) {
    clave.append(ruta).append("?").append(consulta);
    if (const Destino* d = hallar(clave)) return d;
  }
  if (const Destino* d = hallar(ruta)) return d;
  if (ruta.ends_with('/')) return nullptr;
  clave.assign(ruta).append("/");
  return hallar(clave);
}

}  // namespace keldo_core::redirecciones
