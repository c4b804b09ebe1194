// A tree's history as the control socket and `keldo history` share it: one JSON object per
// publication, newest first, and the lines `history` prints from such a list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "keldo_arbol/almacen.hpp"

namespace keldo::control {

// An array of {"created","entries","hash","key","note"} objects; empty for an unknown tree.
nlohmann::json historia_json(const keldo_arbol::almacen::Almacen& almacen, std::string_view arbol);

}  // namespace keldo::control

namespace keldo {

// One line per element: 16 hash digits, `created`, `entries` right-aligned in five columns,
// " entradas  " and the note. Anything but an array prints nothing; odd members print blank.
std::string lineas_historia(const nlohmann::json& historia);

}  // namespace keldo
