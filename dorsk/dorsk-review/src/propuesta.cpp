/*
 * Encodes proposals for signing and storage, plus their review state, which stays outside the
 * signed content. Field order in `escribir` and `leer` must match, since the bytes carry no field
 * names.
 */
#include "dorsk_review/propuesta.hpp"

#include "campos.hpp"
#include "canonico.hpp"

namespace dorsk_review::propuesta {

base::Bytes ContenidoPropuesta::bytes_canonicos() const {
  return std::move(
             Canonico("dorsk-propuesta").u32(version).fijo(autor).fijo(commit).texto(frase).texto(titulo).u64(tiempo))
      .datos();
}

void ContenidoPropuesta::escribir(base::binario::Escritor& e) const {
  e.varint(version);
  e.fijo(autor);
  e.fijo(commit);
  e.texto(frase);
  e.texto(titulo);
  e.varint(tiempo);
}

base::binario::Res<ContenidoPropuesta> ContenidoPropuesta::leer(base::binario::Lector& l) {
  ContenidoPropuesta c;
  Campos campos(l);
  campos.u32(c.version);
  campos.id(c.autor);
  campos.id(c.commit);
  campos.texto(c.frase);
  campos.texto(c.titulo);
  campos.u64(c.tiempo);
  return campos.fin(std::move(c));
}

void escribir(base::binario::Escritor& e, const EstadoPropuesta& estado) {
  // The position in the variant is the stored number: reordering the alternatives of
  // `EstadoPropuesta` would make old data decode as another state.
  e.variante(static_cast<std::uint32_t>(estado.index()));
  if (const auto* a = std::get_if<Aprobada>(&estado)) e.fijo(a->commit);
}

base::binario::Res<EstadoPropuesta> leer_estado(base::binario::Lector& l) {
  // Adding a state means raising this bound and giving it its own case, or `default` would turn it
  // into Cerrada.
  auto v = l.variante(3);
  if (!v) return base::fallo(v.error());
  switch (*v) {
    case 0: return EstadoPropuesta(Pendiente{});
    case 1: {
      auto commit = l.arreglo<32>();
      if (!commit) return base::fallo(commit.error());
      return EstadoPropuesta(Aprobada{*commit});
    }
    default: return EstadoPropuesta(Cerrada{});
  }
}

}  // namespace dorsk_review::propuesta
