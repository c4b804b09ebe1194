// BLAKE3-256, the content hash of the whole system: plain and keyed, in one call or
// streaming. Backed by the official C implementation with its SIMD kernels.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace base::blake3 {

using Digest = std::array<std::uint8_t, 32>;
using Clave = std::array<std::uint8_t, 32>;

class Hasher {
 public:
  Hasher();
  explicit Hasher(const Clave& clave);

  Hasher& actualizar(VistaBytes datos);
  // Leaves the hasher usable: more input may follow and a later digest covers it all.
  Digest finalizar() const;

 private:
  // Opaque room for the C hasher, so callers need not see its header.
  alignas(16) unsigned char estado_[1920];
};

Digest hash(VistaBytes datos);
Digest hash_con_clave(const Clave& clave, VistaBytes datos);

}  // namespace base::blake3
