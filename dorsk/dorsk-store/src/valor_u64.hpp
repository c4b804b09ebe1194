// Counters stored in tables as exactly 8 bytes; a value of any other length reads as absent.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.hpp"
#include "paquetes/le.hpp"

namespace dorsk_store {

inline base::Bytes u64_le(std::uint64_t v) {
  base::Bytes b(8);
  paquetes::poner_u64(b.data(), v);
  return b;
}

inline std::optional<std::uint64_t> leer_u64_le(const std::optional<base::Bytes>& b) {
  if (!b || b->size() != 8) return std::nullopt;
  return paquetes::leer_u64(b->data());
}

inline base::Bytes u64_be(std::uint64_t v) {
  base::Bytes b(8);
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
  return b;
}

inline std::optional<std::uint64_t> leer_u64_be(const std::optional<base::Bytes>& b) {
  if (!b || b->size() != 8) return std::nullopt;
  std::uint64_t v = 0;
  for (std::uint8_t x : *b) v = (v << 8) | x;
  return v;
}

}  // namespace dorsk_store
