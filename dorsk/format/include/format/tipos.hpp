// One object of the version repository: its own bytes and the ordered ids of the objects it
// refers to. File contents, chunks of large files, trees and conflict values are all objects;
// nothing in the encoding says which, the referring record does.
#pragma once

#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "format/cable.hpp"
#include "format/error.hpp"

namespace format::tipos {

struct Objeto {
  base::Bytes bytes;
  std::vector<cable::Id> refs;

  // Varint length and bytes, varint count and 32 raw bytes per reference. Writing into memory
  // cannot fail.
  base::Bytes serializar() const;
  // Bytes after a complete object are ignored.
  static base::Resultado<Objeto, ErrorFormato> deserializar(base::VistaBytes bytes);

  friend bool operator==(const Objeto&, const Objeto&) = default;
};

}  // namespace format::tipos
