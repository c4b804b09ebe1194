/*
 * Writes and reads an author seal as a variant number followed by that variant's fields, in the
 * same order on both sides. Reading stops at the first failure and passes the reader's error on.
 */
#include "format/firma.hpp"

namespace format::firma {

void escribir(base::binario::Escritor& e, const SelloAutor& sello) {
  // The number is the position in SelloAutor, so reordering its alternatives would change the
  // stored form.
  e.variante(static_cast<std::uint32_t>(sello.index()));
  if (const Firma* f = std::get_if<Firma>(&sello)) {
    e.fijo(*f);
    return;
  }
  const Umbral& u = std::get<Umbral>(sello);
  e.varint(u.umbral);
  e.cuenta(u.cofirmas.size());
  for (const CoFirma& c : u.cofirmas) {
    e.fijo(c.clave);
    e.fijo(c.firma);
  }
}

base::binario::Res<SelloAutor> leer_sello(base::binario::Lector& l) {
  auto variante = l.variante(2);
  if (!variante) return base::fallo(variante.error());
  if (*variante == 0) {
    auto f = l.arreglo<64>();
    if (!f) return base::fallo(f.error());
    return SelloAutor(*f);
  }
  Umbral u;
  auto umbral = l.u32();
  if (!umbral) return base::fallo(umbral.error());
  u.umbral = *umbral;
  // One co-signature takes exactly 96 bytes, a 32-byte key and a 64-byte signature.
  auto n = l.cuenta(32 + 64);
  if (!n) return base::fallo(n.error());
  u.cofirmas.reserve(*n);
  for (std::size_t i = 0; i < *n; ++i) {
    auto clave = l.arreglo<32>();
    if (!clave) return base::fallo(clave.error());
    auto firma = l.arreglo<64>();
    if (!firma) return base::fallo(firma.error());
    u.cofirmas.push_back({*clave, *firma});
  }
  return SelloAutor(std::move(u));
}

}  // namespace format::firma
