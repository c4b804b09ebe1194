// The little-endian items both tree hashes feed BLAKE3: 64-bit counts, length-prefixed texts
// and optional texts (0x00, or 0x01 and the text).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/blake3.hpp"

namespace dorsk_core {

inline void escribir_u64(base::blake3::Hasher& h, std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  h.actualizar(b);
}

inline void escribir_byte(base::blake3::Hasher& h, std::uint8_t b) { h.actualizar(base::VistaBytes(&b, 1)); }

inline void escribir_texto(base::blake3::Hasher& h, std::string_view t) {
  escribir_u64(h, t.size());
  h.actualizar(base::vista(t));
}

inline void escribir_opcional(base::blake3::Hasher& h, std::optional<std::string_view> t) {
  if (!t) {
    escribir_byte(h, 0);
    return;
  }
  escribir_byte(h, 1);
  escribir_texto(h, *t);
}

}  // namespace dorsk_core
