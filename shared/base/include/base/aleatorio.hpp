// Bytes from the operating system's random source (getrandom), for keys, nonces and names.
#pragma once

#include <cstdint>
#include <span>

namespace base {

void llenar_aleatorio(std::span<std::uint8_t> destino);

}  // namespace base
