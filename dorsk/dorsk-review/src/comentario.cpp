/*
 * Encodes a comment for signing and for storage, where the optional `respuesta_a` makes the length
 * vary even before the text.
 */
#include "dorsk_review/comentario.hpp"

#include "campos.hpp"
#include "canonico.hpp"

namespace dorsk_review::comentario {

// With "hola" and no `respuesta_a` the size is 17 + 4 + 32 + 32 + 1 + 4 + 4 + 8 = 102 bytes.
base::Bytes ContenidoComentario::bytes_canonicos() const {
  return std::move(Canonico("dorsk-comentario")
                       .u32(version)
                       .fijo(autor)
                       .fijo(commit)
                       .opcional(respuesta_a)
                       .texto(texto)
                       .u64(tiempo))
      .datos();
}

void ContenidoComentario::escribir(base::binario::Escritor& e) const {
  e.varint(version);
  e.fijo(autor);
  e.fijo(commit);
  // The flag is written in both cases, because `leer` needs it to know whether 32 id bytes or the
  // text comes next.
  e.opcion(respuesta_a.has_value());
  if (respuesta_a) e.fijo(*respuesta_a);
  e.texto(texto);
  e.varint(tiempo);
}

base::binario::Res<ContenidoComentario> ContenidoComentario::leer(base::binario::Lector& l) {
  ContenidoComentario c;
  Campos campos(l);
  campos.u32(c.version);
  campos.id(c.autor);
  campos.id(c.commit);
  campos.opcional(c.respuesta_a);
  campos.texto(c.texto);
  campos.u64(c.tiempo);
  return campos.fin(std::move(c));
}

}  // namespace dorsk_review::comentario
