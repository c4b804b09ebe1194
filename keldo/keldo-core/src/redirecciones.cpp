/*
 * Parses a plain-text table of redirects, one per line as origin, destination and optional status,
 * and looks requests up in it. leer cuts the text into lines and campos cuts each line into
 * fields; a line that breaks a rule is dropped silently and the rest still load. buscar then tries
 * up to three keys against the finished table.
 */
#include "keldo_core/redirecciones.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "base/espacios.hpp"

namespace keldo_core::redirecciones {

namespace {

std::vector<std::string_view> campos(std::string_view linea) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < linea.size()) {
    if (const size_t b = base::espacios_al_inicio(linea.substr(i))) {
      i += b;
      continue;
    }
    const size_t inicio = i;
    while (i < linea.size() && base::espacios_al_inicio(linea.substr(i)) == 0) ++i;
    out.push_back(linea.substr(inicio, i - inicio));
  }
  return out;
}

// Takes one leading plus, so "+302" reads as 302. Trailing text, a number too big for 16 bits or a
// status not listed below gives nullopt, and leer then drops the line instead of falling back to
// 301.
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
    linea = base::recortar_espacios(linea);
    if (linea.empty() || linea.front() == '#') continue;

    const std::vector<std::string_view> c = campos(linea);
    if (c.size() < 2) continue;
    const std::optional<uint16_t> codigo = c.size() >= 3 ? leer_estado(c[2]) : std::optional<uint16_t>(301);
    if (!codigo) continue;
    const std::string_view origen = c[0], destino = c[1];
    if (!origen.starts_with('/')) continue;
    if (!destino.starts_with('/') && !destino.starts_with("http://") && !destino.starts_with("https://")) continue;
    // When an origin is repeated, its last valid line wins.
    tabla.insert_or_assign(std::string(origen), Destino{std::string(destino), *codigo});
  }
  return tabla;
}

// The key with the query wins over the bare path, and a path without a final slash also finds an
// entry written with one: "/a" finds "/a/", but not the other way round. The pointer aims into
// tabla, so it is good only while that entry stays.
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
