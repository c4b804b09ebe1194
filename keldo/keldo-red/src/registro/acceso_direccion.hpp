// Writing an address's log text without a temporary, for the JSON line.
#pragma once

#include <cstddef>

#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {

// The most `escribir_direccion` writes.
inline constexpr std::size_t kLargoDireccion = 48;

// Writes what `truncar` gives at `p` and returns the end; nothing under `None`.
char* escribir_direccion(char* p, const Ip& ip, Privacidad privacidad);

}  // namespace keldo_red::acceso
