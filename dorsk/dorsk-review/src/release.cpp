/*
 * Encodes a release as the tagged layout that is signed and as the compact form that is stored.
 */
#include "dorsk_review/release.hpp"

#include "campos.hpp"
#include "canonico.hpp"

namespace dorsk_review::release {

base::Bytes ContenidoRelease::bytes_canonicos() const {
  return std::move(
             Canonico("dorsk-release").u32(version).fijo(autor).fijo(commit).texto(nombre).texto(nota).u64(tiempo))
      .datos();
}

void ContenidoRelease::escribir(base::binario::Escritor& e) const {
  e.varint(version);
  e.fijo(autor);
  e.fijo(commit);
  e.texto(nombre);
  e.texto(nota);
  e.varint(tiempo);
}

// Reads in the order `escribir` wrote; `nombre` and `nota` are both texts, so swapping them would
// decode without an error.
base::binario::Res<ContenidoRelease> ContenidoRelease::leer(base::binario::Lector& l) {
  ContenidoRelease c;
  Campos campos(l);
  campos.u32(c.version);
  campos.id(c.autor);
  campos.id(c.commit);
  campos.texto(c.nombre);
  campos.texto(c.nota);
  campos.u64(c.tiempo);
  return campos.fin(std::move(c));
}

}  // namespace dorsk_review::release
