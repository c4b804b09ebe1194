// A whole file read in one go, for the commands that take a file another program replaces by
// renaming (ban file, function stores): the text "{path}: {system error}" when it cannot be.
#pragma once

#include <filesystem>
#include <string>

#include "base/resultado.hpp"

namespace keldo {

base::Resultado<std::string, std::string> leer_entero(const std::filesystem::path& ruta);

}  // namespace keldo
