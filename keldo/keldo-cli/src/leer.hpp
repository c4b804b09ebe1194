// Whole files read in one go, for the commands that take a file another program replaces by
// renaming: the text "{path}: {system error}" when it cannot be.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/resultado.hpp"

namespace keldo {

// Any file that reads to its end, a pipe included (a log given as `<(zcat …)`).
base::Resultado<std::string, std::string> leer_entero(const std::filesystem::path& ruta);

// Only a regular file of at most `tope` bytes, a link to one followed (a ban file, a function's
// store): a FIFO, a device or a larger file is refused with its system text, never waited on.
base::Resultado<std::string, std::string> leer_regular(const std::filesystem::path& ruta, std::size_t tope);

}  // namespace keldo
