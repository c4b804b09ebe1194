// The small text helpers of the image step: addresses, attributes, variant names.
#include <algorithm>

#include "imagenes/texto.hpp"
#include "pelmo_publicar/imagenes.hpp"

namespace pelmo_publicar::imagenes {

namespace sin_host {
std::optional<Partes> host_de(std::string_view d) {
  for (std::string_view prefijo : {"https://", "http://", "//"}) {
    if (!d.starts_with(prefijo)) continue;
    const std::string_view resto = d.substr(prefijo.size());
    const std::size_t barra = resto.find('/');
    if (barra == std::string_view::npos) return Partes{resto, "/"};
    return Partes{resto.substr(0, barra), resto.substr(barra)};
  }
  return std::nullopt;
}
}  // namespace sin_host

std::optional<std::string_view> atributo(std::string_view min, std::string_view escrita, std::string_view nombre) {
  std::size_t desde = 0;
  for (;;) {
    const std::size_t hit = min.find(nombre, desde);
    if (hit == std::string_view::npos) return std::nullopt;
    desde = hit + 1;
    if (hit == 0 || !es_blanco(min[hit - 1])) continue;
    std::size_t p = hit + nombre.size();
    while (p < min.size() && es_blanco(min[p])) ++p;
    if (p >= min.size() || min[p] != '=') continue;
    ++p;
    while (p < min.size() && es_blanco(min[p])) ++p;
    if (p >= escrita.size()) return std::nullopt;
    const char c = escrita[p];
    if (c == '"' || c == '\'') {
      const std::size_t fin = escrita.find(c, p + 1);
      if (fin == std::string_view::npos) return std::nullopt;
      return escrita.substr(p + 1, fin - p - 1);
    }
    std::size_t fin = p;
    while (fin < escrita.size() && !es_blanco(escrita[fin]) && escrita[fin] != '>') ++fin;
    if (fin == p) return std::nullopt;
    return escrita.substr(p, fin - p);
  }
}

std::string junto_a(std::string_view referencia, std::string_view variante) {
  const std::string_view nombre = variante.substr(variante.rfind('/') + 1);
  const std::size_t barra = referencia.rfind('/');
  if (barra == std::string_view::npos) return std::string(nombre);
  return std::string(referencia.substr(0, barra + 1)) + std::string(nombre);
}

bool es_variante(std::string_view ruta) {
  std::string_view nombre = ruta.substr(ruta.rfind('/') + 1);
  const std::size_t punto = nombre.rfind('.');
  if (punto == std::string_view::npos) return false;
  const std::string_view ext = nombre.substr(punto + 1);
  if (ext != "jpg" && ext != "png" && ext != "webp") return false;
  nombre = nombre.substr(0, punto);
  // The part in front of the extension must be a whole ".pv{digits}" piece: the variant
  // name always has one, and a file of the site's own called "pv512.jpg" is not a variant.
  const std::size_t previo = nombre.rfind('.');
  if (previo == std::string_view::npos) return false;
  const std::string_view pieza = nombre.substr(previo + 1);
  return pieza.size() > 2 && pieza.starts_with("pv") &&
         std::all_of(pieza.begin() + 2, pieza.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace pelmo_publicar::imagenes
