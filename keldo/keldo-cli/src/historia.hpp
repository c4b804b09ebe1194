// The lines `keldo history` prints from a tree's history list, the one the control socket
// answers with (`keldo::control::historia_json`).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace keldo {

// One line per element: 16 hash digits, `created`, `entries` right-aligned in five columns,
// " entradas  " and the note. Anything but an array prints nothing; odd members print blank.
std::string lineas_historia(const nlohmann::json& historia);

}  // namespace keldo
