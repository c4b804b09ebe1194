// A last-writer-wins register of a text (HEAD holds a branch name in one). Its writer replaces
// it whole, stamping each write with the next Lamport value and its replica number.
// (The namespace carries an underscore because `register` is a C++ keyword.)
#pragma once

#include <cstdint>
#include <string>

#include "base/binario.hpp"
#include "base/bytes.hpp"

namespace crdt::register_ {

struct LwwRegister {
  std::string valor;
  std::uint64_t lamport = 0;
  std::uint64_t replica = 0;

  // Varint length and UTF-8 bytes of `valor`, varint `lamport`, varint `replica`.
  base::Bytes serializar() const;
  // Bytes after a complete register are ignored.
  static base::binario::Res<LwwRegister> deserializar(base::VistaBytes bytes);

  friend bool operator==(const LwwRegister&, const LwwRegister&) = default;
};

}  // namespace crdt::register_
