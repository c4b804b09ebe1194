// Little-endian integers inside byte buffers.
#pragma once

#include <cstdint>
#include <cstring>

namespace dorsk_store::paquetes {

// Each byte is widened before shifting, since a high byte shifted as int could reach the sign bit.
// Bytes 01 02 00 00 give 513 on any host, at any alignment.
inline std::uint32_t leer_u32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint64_t leer_u64(const std::uint8_t* p) {
  return std::uint64_t(leer_u32(p)) | std::uint64_t(leer_u32(p + 4)) << 32;
}

// The cast keeps the low eight bits.
inline void poner_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void poner_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace dorsk_store::paquetes
