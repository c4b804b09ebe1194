/*
 * Encodes issues for signing and storage, and their state separately, so a state change leaves the
 * signed bytes alone.
 */
#include "dorsk_review/issue.hpp"

#include "campos.hpp"
#include "canonico.hpp"

namespace dorsk_review::issue {

base::Bytes ContenidoIssue::bytes_canonicos() const {
  return std::move(Canonico("dorsk-issue").u32(version).fijo(autor).texto(texto).u64(tiempo)).datos();
}

void ContenidoIssue::escribir(base::binario::Escritor& e) const {
  e.varint(version);
  e.fijo(autor);
  e.texto(texto);
  e.varint(tiempo);
}

base::binario::Res<ContenidoIssue> ContenidoIssue::leer(base::binario::Lector& l) {
  ContenidoIssue c;
  Campos campos(l);
  campos.u32(c.version);
  campos.id(c.autor);
  campos.texto(c.texto);
  campos.u64(c.tiempo);
  return campos.fin(std::move(c));
}

// The enumerator's number is what gets stored, so renumbering would change the meaning of saved
// states.
void escribir(base::binario::Escritor& e, EstadoIssue estado) { e.variante(static_cast<std::uint32_t>(estado)); }

base::binario::Res<EstadoIssue> leer_estado(base::binario::Lector& l) {
  // The bound of 2 refuses larger numbers, which keeps the cast below within the two enumerators.
  auto v = l.variante(2);
  if (!v) return base::fallo(v.error());
  return static_cast<EstadoIssue>(*v);
}

}  // namespace dorsk_review::issue
