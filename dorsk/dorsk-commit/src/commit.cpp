/*
 * Encodes commits, derives their ids, reads them back and checks their seals. One routine writes
 * the fields both for the id and for the signed form, so the two cannot drift apart. The field
 * order is part of each id: changing it changes the id of existing commits and breaks their
 * signatures.
 */
#include "dorsk_commit/commit.hpp"

#include <algorithm>
#include <set>

#include "dorsk_core/identity.hpp"

namespace dorsk_commit::commit {

using base::binario::Escritor;
using base::binario::Lector;

Commit Commit::nuevo(const Clave& autor, std::vector<Id> padres, const Id& arbol, std::string mensaje,
                     std::uint64_t tiempo) {
  // Sorting first matters because `unique` drops only neighbouring repeats. Parents {B, A, B}
  // become {A, B}, so the order in which a caller lists them does not affect the id.
  std::sort(padres.begin(), padres.end());
  padres.erase(std::unique(padres.begin(), padres.end()), padres.end());
  return Commit{.version = 1,
                .autor = autor,
                .padres = std::move(padres),
                .arbol = arbol,
                .mensaje = std::move(mensaje),
                .tiempo = tiempo};
}

void Commit::escribir(Escritor& e) const {
  e.varint(version);
  e.fijo(autor);
  e.cuenta(padres.size());
  for (const Id& p : padres) e.fijo(p);
  e.fijo(arbol);
  e.texto(mensaje);
  e.varint(tiempo);
  // An intent set on a commit of another version is left out, and so has no effect on the id.
  if (version != 2) return;
  e.opcion(intencion.has_value());
  if (intencion) intencion->escribir(e);
}

base::Bytes Commit::bytes_canonicos() const {
  Escritor e;
  escribir(e);
  return std::move(e).datos();
}

Id Commit::id() const { return format::cable::hash(bytes_canonicos()); }

base::binario::Res<Commit> Commit::leer(Lector& l) {
  Commit c;
  auto version = l.u32();
  if (!version) return base::fallo(version.error());
  c.version = *version;
  auto autor = l.arreglo<32>();
  if (!autor) return base::fallo(autor.error());
  c.autor = *autor;
  // The argument is the least size of one element, here a 32-byte parent id.
  auto n = l.cuenta(32);
  if (!n) return base::fallo(n.error());
  c.padres.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto p = l.arreglo<32>();
    if (!p) return base::fallo(p.error());
    // Parents are kept in the order read, not sorted again, so the id is computed over that order.
    c.padres.push_back(*p);
  }
  auto arbol = l.arreglo<32>();
  if (!arbol) return base::fallo(arbol.error());
  c.arbol = *arbol;
  auto mensaje = l.texto();
  if (!mensaje) return base::fallo(mensaje.error());
  c.mensaje = std::move(*mensaje);
  auto tiempo = l.u64();
  if (!tiempo) return base::fallo(tiempo.error());
  c.tiempo = *tiempo;
  if (c.version != 2) return c;
  auto hay = l.opcion();
  if (!hay) return base::fallo(hay.error());
  if (*hay) {
    auto i = intencion::IntencionEstructurada::leer(l);
    if (!i) return base::fallo(i.error());
    c.intencion = std::move(*i);
  }
  return c;
}

base::Bytes CommitFirmado::serializar() const {
  Escritor e;
  commit.escribir(e);
  // No length separates the two parts: the seal starts where the commit ends, so reading must go
  // on with the same `Lector`.
  format::firma::escribir(e, sello);
  return std::move(e).datos();
}

base::binario::Res<CommitFirmado> CommitFirmado::deserializar(base::VistaBytes bytes) {
  Lector l(bytes);
  auto c = Commit::leer(l);
  if (!c) return base::fallo(c.error());
  auto s = format::firma::leer_sello(l);
  if (!s) return base::fallo(s.error());
  return CommitFirmado{std::move(*c), std::move(*s)};
}

bool CommitFirmado::verificar() const {
  // The id is computed again from the fields, so altering one after signing makes the check fail.
  const Id id_commit = id();
  if (const auto* firma = std::get_if<format::firma::Firma>(&sello)) {
    return dorsk_core::identity::Did::verify(commit.autor, id_commit, *firma);
  }
  const auto& umbral = std::get<format::firma::Umbral>(sello);
  // Without this, a threshold of zero would be met by no signatures at all.
  if (umbral.umbral == 0) return false;
  // A key counts once however many of its signatures the seal repeats.
  std::set<Clave> validas;
  for (const format::firma::CoFirma& c : umbral.cofirmas) {
    // Only keys that already verified are skipped, so a bad signature does not block a later good
    // one by the same key. With a threshold of 2, two good ones from A count as 1 and fail.
    if (validas.contains(c.clave)) continue;
    if (dorsk_core::identity::Did::verify(c.clave, id_commit, c.firma)) validas.insert(c.clave);
  }
  return validas.size() >= umbral.umbral;
}

}  // namespace dorsk_commit::commit
