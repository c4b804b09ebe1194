/*
 * Tells whether a translation is out of date by comparing the hash it was made from with the
 * present hash of the base version's translatable fields and body.
 */
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "pelmo_core/validar.hpp"

namespace pelmo_core::validar {

std::string huella(const modelo::Entrada& entrada, const modelo::Sitio& sitio) {
  const modelo::Version* base = entrada.version(sitio.base());
  if (!base) return {};
  const modelo::Tipo* tipo = sitio.tipo(entrada.tipo);
  base::blake3::Hasher hasher;
  std::string linea;
  for (const auto& [clave, valor] : base->campos) {
    // Only what a translator translates counts.
    if (const modelo::Campo* c = tipo ? tipo->campo(clave) : nullptr; c && !c->translatable) continue;
    linea.assign(clave);
    linea += '=';
    modelo::en_linea(valor, linea);
    linea += '\n';
    hasher.actualizar(base::vista(linea));
  }
  // Marks where the fields end, so text moved between the last field and the body changes the
  // hash.
  const std::uint8_t separador = 0;
  hasher.actualizar(base::VistaBytes(&separador, 1));
  hasher.actualizar(base::vista(base->cuerpo));
  auto digest = hasher.finalizar();
  // The first 8 bytes of the digest, written as 16 hex digits.
  return base::hex(base::VistaBytes(digest.data(), 8));
}

bool vieja(const modelo::Entrada& entrada, const modelo::Sitio& sitio, std::string_view idioma) {
  if (idioma == sitio.base()) return false;
  const modelo::Version* v = entrada.version(idioma);
  if (!v) return false;
  // A translation that records no source hash counts as old.
  return !v->traducido_de || *v->traducido_de != huella(entrada, sitio);
}

}  // namespace pelmo_core::validar
