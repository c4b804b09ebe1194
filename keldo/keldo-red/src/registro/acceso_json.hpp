// The JSON line written straight into a caller's buffer, so a busy log formats its records
// without a fresh string each.
#pragma once

#include <cstddef>

#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {

// The most bytes `escribir_json` can write for `linea`.
std::size_t cota_json(const Linea& linea);

// Writes the JSON line of `linea` (no line feed) at `p`, which has room for `cota_json(linea)`
// bytes, and returns its end.
char* escribir_json(char* p, const Linea& linea, Privacidad ip);

}  // namespace keldo_red::acceso
