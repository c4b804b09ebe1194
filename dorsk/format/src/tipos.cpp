/*
 * Encodes an object as its length-prefixed bytes and its counted ids, and reads it back in that
 * order, reporting a failed read as ObjetoIlegible.
 */
#include "format/tipos.hpp"

#include "base/binario.hpp"

namespace format::tipos {

base::Bytes Objeto::serializar() const {
  base::binario::Escritor e;
  e.bytes(bytes);
  e.cuenta(refs.size());
  for (const cable::Id& r : refs) e.fijo(r);
  return std::move(e).datos();
}

base::Resultado<Objeto, ErrorFormato> Objeto::deserializar(base::VistaBytes entrada) {
  base::binario::Lector l(entrada);
  Objeto o;
  auto bytes = l.bytes();
  if (!bytes) return base::fallo(ErrorFormato::ObjetoIlegible);
  o.bytes = std::move(*bytes);
  // Each id takes 32 bytes, which is the item size given to cuenta before the vector is reserved.
  auto n = l.cuenta(32);
  if (!n) return base::fallo(ErrorFormato::ObjetoIlegible);
  o.refs.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto id = l.arreglo<32>();
    if (!id) return base::fallo(ErrorFormato::ObjetoIlegible);
    o.refs.push_back(*id);
  }
  return o;
}

}  // namespace format::tipos
