// Whole-file reads for the site folder: every one goes through `base::leer_archivo_debajo`, so a
// link leading out of the site, a FIFO or a device is refused and no file is read past the bound.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/resultado.hpp"

namespace pelmo_core {

// `ruta`, a path at or below the site folder `sitio`.
base::Resultado<std::string, std::error_code> leer_archivo(const std::filesystem::path& sitio,
                                                           const std::filesystem::path& ruta);

}  // namespace pelmo_core
