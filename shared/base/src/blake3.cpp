/*
 * Wraps the BLAKE3 C library in a Hasher that keeps the C state inside its own byte buffer.
 * Construction initialises the state, actualizar can be chained, and finalizar leaves the state
 * unchanged, so more data may follow it.
 */
#include "base/blake3.hpp"

#include <blake3.h>

#include <new>

namespace base::blake3 {

static_assert(sizeof(blake3_hasher) <= sizeof(Hasher), "room for blake3_hasher");

namespace {
// The buffer is declared as bytes but holds an object made by placement new; launder yields a
// valid pointer to it.
blake3_hasher* c(unsigned char* estado) { return std::launder(reinterpret_cast<blake3_hasher*>(estado)); }
const blake3_hasher* c(const unsigned char* estado) {
  return std::launder(reinterpret_cast<const blake3_hasher*>(estado));
}
}  // namespace

Hasher::Hasher() { blake3_hasher_init(new (estado_) blake3_hasher); }

Hasher::Hasher(const Clave& clave) { blake3_hasher_init_keyed(new (estado_) blake3_hasher, clave.data()); }

Hasher& Hasher::actualizar(VistaBytes datos) {
  blake3_hasher_update(c(estado_), datos.data(), datos.size());
  return *this;
}

Digest Hasher::finalizar() const {
  Digest d;
  blake3_hasher_finalize(c(estado_), d.data(), d.size());
  return d;
}

Digest hash(VistaBytes datos) { return Hasher().actualizar(datos).finalizar(); }

Digest hash_con_clave(const Clave& clave, VistaBytes datos) {
  return Hasher(clave).actualizar(datos).finalizar();
}

}  // namespace base::blake3
