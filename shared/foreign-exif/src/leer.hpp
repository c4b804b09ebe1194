// Fixed-width reads that the callers have already bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.hpp"

namespace foreign_exif {

inline std::uint16_t u16be(base::VistaBytes d, std::size_t i) { return std::uint16_t(d[i] << 8 | d[i + 1]); }
// The casts keep the shift by 24 unsigned; a byte of 0x80 or more promoted to int would reach the
// sign bit.
inline std::uint32_t u32be(base::VistaBytes d, std::size_t i) {
  return std::uint32_t(d[i]) << 24 | std::uint32_t(d[i + 1]) << 16 | std::uint32_t(d[i + 2]) << 8 | d[i + 3];
}
// The bytes 2C 01 00 00 give 300.
inline std::uint32_t u32le(base::VistaBytes d, std::size_t i) {
  return std::uint32_t(d[i + 3]) << 24 | std::uint32_t(d[i + 2]) << 16 | std::uint32_t(d[i + 1]) << 8 | d[i];
}

}  // namespace foreign_exif
