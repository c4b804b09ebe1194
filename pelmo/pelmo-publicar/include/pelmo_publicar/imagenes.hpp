// Responsive image variants of a projected site. `responsivas_de` finds the local PNG and
// JPEG images wider than 800 pixels that pages (`<img>`) and stylesheets (`background-image`)
// show, adds narrower copies to the output as "{dir}/{stem}.pv{width}.{ext}", and rewrites
// the references: `srcset` and `sizes` on the tags, `@media` rules after the CSS rules.
// Encoded copies are kept in a cache folder under the hash of the source and the width, so
// an unchanged image is encoded once across builds. Everything added carries a marker, and
// `deshacer` takes it all out again, giving back the bytes as projected. Neither fails: a
// file, reference or image that cannot be handled stays as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_publicar::imagenes {

struct Resumen {
  std::uint32_t imagenes = 0;   // distinct sources that received at least one new variant file
  std::uint32_t variantes = 0;  // variant files added
  std::uint32_t etiquetas = 0;  // `<img>` tags rewritten
  std::uint32_t reglas = 0;     // CSS rules rewritten
  std::vector<std::string> enormes;  // site paths of sources too large to decode, left as they are
  bool operator==(const Resumen&) const = default;
};

// Rewrites the public files of `salida` in place and appends the variant files after them.
// `propias` are the site's own addresses (its `url`): a reference on one of their hosts is
// local. Without `cache` nothing is read from or written to disk but the sources.
Resumen responsivas_de(pelmo_proyectar::Salida& salida, const std::optional<std::filesystem::path>& cache,
                       const std::vector<std::string>& propias);

// Removes every variant file and every marked insertion from (site path, contents) pairs.
void deshacer(std::vector<std::pair<std::string, std::string>>& archivos);

// Whether a site path names a variant file ("….pv512.jpg", also "png" and "webp").
bool es_variante(std::string_view ruta);

// The value of attribute `nombre` in one tag: searched in `minusculas` (the tag lowercased),
// taken from `escrita` (the tag as written); nothing without "=" or without a value.
std::optional<std::string_view> atributo(std::string_view minusculas, std::string_view escrita,
                                         std::string_view nombre);

// The address under which a page that wrote `referencia` points at `variante` (a site path):
// the reference's own folder part, then the variant's file name.
std::string junto_a(std::string_view referencia, std::string_view variante);

namespace sin_host {
struct Partes {
  std::string_view host;
  std::string_view ruta;  // from the first "/" after the host, or "/"
};
// Host and path of an "https://", "http://" or "//" address; nothing for any other.
std::optional<Partes> host_de(std::string_view direccion);
}  // namespace sin_host

}  // namespace pelmo_publicar::imagenes
