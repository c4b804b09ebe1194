// A last-writer-wins map from text keys to 32-byte values (the branches, name to commit id).
// A write wins only with a strictly greater (lamport, replica) pair, compared in that order;
// a slot without a value stays in the map as a stamp and is never listed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/binario.hpp"
#include "base/bytes.hpp"

namespace crdt::map {

using Valor = std::array<std::uint8_t, 32>;

struct Slot {
  std::optional<Valor> valor;
  std::uint64_t lamport = 0;
  std::uint64_t replica = 0;

  friend bool operator==(const Slot&, const Slot&) = default;
};

class LwwMap {
 public:
  // A new key is always stored; an existing slot only yields to a strictly newer write.
  void set(std::string clave, const Valor& valor, std::uint64_t lamport, std::uint64_t replica);

  // The (key, value) pairs of the slots holding a value, in ascending key (byte) order.
  std::vector<std::pair<std::string, Valor>> visibles() const;

  const std::map<std::string, Slot>& slots() const { return slots_; }

  // Varint key count, then per key in ascending order its text and its slot (option tag and
  // 32 bytes, varint lamport, varint replica). Trailing bytes are ignored on reading.
  base::Bytes serializar() const;
  static base::binario::Res<LwwMap> deserializar(base::VistaBytes bytes);

  friend bool operator==(const LwwMap&, const LwwMap&) = default;

 private:
  std::map<std::string, Slot> slots_;
};

}  // namespace crdt::map
