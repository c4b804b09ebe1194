// The redirect table that a published signed tree may carry as its entry "/_redirects": one
// rule a line, "source target [status]", read once per publication and then only looked up.
// Sources and targets are kept as written; a source matches the canonical path the walk
// holds (optionally with "?query"), byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace keldo_core::redirecciones {

struct Destino {
  std::string a;
  uint16_t codigo = 301;
  bool operator==(const Destino&) const = default;
};

// Ordered byte-wise by source.
using Tabla = std::map<std::string, Destino, std::less<>>;

// Never fails: a line that does not fit (fewer than two fields, a status that is not 301,
// 302, 303, 307 or 308, a source not beginning with "/", a target that is neither a path nor
// an http or https URL) is left out; a later line for the same source replaces an earlier one.
Tabla leer(std::string_view texto);

// Tries "path?query" (when there is a query), then the path, then the path with "/" added
// (when it has none). The answer points into `tabla`; null when nothing matches.
const Destino* buscar(const Tabla& tabla, std::string_view ruta, std::string_view consulta);

}  // namespace keldo_core::redirecciones
