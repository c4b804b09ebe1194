// The ChaCha20 block function of RFC 8439 (§2.3): 64 bytes of keystream for a 256-bit key, a
// 32-bit block counter and a 96-bit nonce. It drives the per-thread random source of aleatorio.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace base::chacha20 {

using Llave = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

void bloque(const Llave& llave, std::uint32_t contador, const Nonce& nonce, std::span<std::uint8_t, 64> salida);

}  // namespace base::chacha20
