// Whole-file reads for the site folder.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "base/resultado.hpp"

namespace pelmo_core {

base::Resultado<std::string, std::error_code> leer_archivo(const std::filesystem::path& ruta);

}  // namespace pelmo_core
