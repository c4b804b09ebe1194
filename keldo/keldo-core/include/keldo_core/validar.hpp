// Checking a configuration once it has been read. `validar` runs every check on every element
// it concerns and never stops at the first problem; it gives either a copy ready to serve, in
// which every route that uses a snippet is replaced by that snippet's routes (recursively), or
// the whole list of located problems in the order found. The texts are the server's own
// Spanish messages; positions in locations count from 0.
#pragma once

#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_core/modelo.hpp"

namespace keldo_core::validar {

struct ErrorConfig {
  std::string ubicacion;
  std::string mensaje;
  bool operator==(const ErrorConfig&) const = default;
};
// "{location}: {message}", the one-line text that callers show.
std::string mensaje(const ErrorConfig& e);

base::Resultado<modelo::Config, std::vector<ErrorConfig>> validar(const modelo::Config& config);

// Expands the snippet uses of `rutas`, located at `ubicacion`. `cadena` holds the snippet
// names being expanded, outermost first; it is grown and restored during the call.
std::vector<modelo::Ruta> expandir(const std::vector<modelo::Ruta>& rutas, const modelo::Config& config,
                                   std::vector<std::string>& cadena, const std::string& ubicacion,
                                   std::vector<ErrorConfig>& problemas);

// One problem per placeholder that the template does not know, duplicates included.
void revisar_plantilla(const modelo::Plantilla& plantilla, const std::string& ubicacion,
                       std::vector<ErrorConfig>& problemas);

}  // namespace keldo_core::validar
