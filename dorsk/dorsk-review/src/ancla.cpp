/*
 * Encodes an anchor two ways: the tagged canonical layout for signing, and the compact storage
 * form that `leer` turns back into fields. Neither names its fields, so their order is the format.
 */
#include "dorsk_review/ancla.hpp"

#include "campos.hpp"
#include "canonico.hpp"

namespace dorsk_review::ancla {

base::Bytes ContenidoAncla::bytes_canonicos() const {
  // The chained calls return an lvalue reference, while `datos` accepts only an rvalue, hence the
  // move; the temporary lives until the full expression ends.
  return std::move(Canonico("dorsk-ancla")
                       .u32(version)
                       .fijo(autor)
                       .fijo(comentario)
                       .fijo(commit)
                       .texto(pagina)
                       .texto(parrafo)
                       .fijo(huella)
                       .u64(tiempo))
      .datos();
}

void ContenidoAncla::escribir(base::binario::Escritor& e) const {
  e.varint(version);
  e.fijo(autor);
  e.fijo(comentario);
  e.fijo(commit);
  e.texto(pagina);
  e.texto(parrafo);
  e.fijo(huella);
  e.varint(tiempo);
}

base::binario::Res<ContenidoAncla> ContenidoAncla::leer(base::binario::Lector& l) {
  ContenidoAncla c;
  Campos campos(l);
  campos.u32(c.version);
  campos.id(c.autor);
  campos.id(c.comentario);
  campos.id(c.commit);
  campos.texto(c.pagina);
  campos.texto(c.parrafo);
  campos.id(c.huella);
  campos.u64(c.tiempo);
  return campos.fin(std::move(c));
}

}  // namespace dorsk_review::ancla
