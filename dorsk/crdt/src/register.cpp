/*
 * Writes the register's three fields in a fixed order and reads them back in that same order,
 * stopping at the first one that fails.
 */
#include "crdt/register.hpp"

namespace crdt::register_ {

base::Bytes LwwRegister::serializar() const {
  base::binario::Escritor e;
  e.texto(valor);
  e.varint(lamport);
  e.varint(replica);
  return std::move(e).datos();
}

base::binario::Res<LwwRegister> LwwRegister::deserializar(base::VistaBytes bytes) {
  base::binario::Lector l(bytes);
  auto valor = l.texto();
  if (!valor) return base::fallo(valor.error());
  auto lamport = l.u64();
  if (!lamport) return base::fallo(lamport.error());
  auto replica = l.u64();
  if (!replica) return base::fallo(replica.error());
  // Built only once all three reads succeeded, so no half-read register is returned.
  return LwwRegister{std::move(*valor), *lamport, *replica};
}

}  // namespace crdt::register_
