// Loading a configuration from disk: the file as a `Config`, then every file of the `sites.d`
// folder beside it whose extension is the configuration's own, in ascending path order, as one
// `Sitio` each, appended after the file's sites. No validation happens here.
#pragma once

#include <filesystem>
#include <string>

#include "base/resultado.hpp"
#include "keldo_core/modelo.hpp"

namespace keldo_core::carga {

// The error is one text: "{path}: {system or reader message}", naming the file that failed.
base::Resultado<modelo::Config, std::string> cargar(const std::filesystem::path& ruta);

// The whole file as UTF-8 text, with the same error texts; only a regular file of at most
// 16 MiB is read.
base::Resultado<std::string, std::string> leer_texto(const std::filesystem::path& ruta);

}  // namespace keldo_core::carga
