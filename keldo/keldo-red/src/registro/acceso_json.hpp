// The JSON line written straight into a caller's buffer, so a busy log formats its records
// without a fresh string each.
#pragma once

#include <cstddef>
#include <string_view>

#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {

// The most bytes `escribir_json` can write for `linea`.
std::size_t cota_json(const Linea& linea);

// Writes the JSON line of `linea` (no line feed) at `p`, which has room for `cota_json(linea)`
// bytes, and returns its end.
char* escribir_json(char* p, const Linea& linea, Privacidad ip);

// The JSON line of `linea` followed by `fin`, in room the calling thread keeps; valid until
// that thread's next call.
std::string_view json_temporal(const Linea& linea, Privacidad ip, std::string_view fin = {});

}  // namespace keldo_red::acceso
