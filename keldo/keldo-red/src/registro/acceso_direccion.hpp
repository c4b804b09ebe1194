// Appending an address's log text without a temporary, for the JSON line.
#pragma once

#include <string>

#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {

// Appends what `truncar` gives; false (nothing appended) under `None`.
bool escribir_direccion(std::string& salida, const Ip& ip, Privacidad privacidad);

}  // namespace keldo_red::acceso
