// A site folder as the verbs read it: every defect found is printed on standard error, one
// indented line each, and the verb goes on only when none of them is an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/mensaje.hpp"

namespace pelmo {

// Prints each defect in the current locale; returns how many are errors.
std::size_t mostrar(const std::vector<pelmo_core::Defecto>& defectos);

// Reads and validates the folder: reading defects, then validation defects, all printed.
// Fails with `pelmo-cli-unreadable` when the folder is no site at all, and with the count
// of errors (`pelmo-cli-errors`) when there is any.
base::Resultado<pelmo_core::carpeta::Proyecto, std::string> leer_y_validar(const std::filesystem::path& carpeta);

}  // namespace pelmo
