/*
 * Encodes an IntencionEstructurada as consecutive fields without names or tags, and decodes it by
 * reading the same sequence back. Both directions must therefore change together. Any read error
 * ends decoding at once and is passed on unchanged, so a half-filled value never leaves leer.
 */
#include "dorsk_commit/intencion.hpp"

namespace dorsk_commit::intencion {

void IntencionEstructurada::escribir(base::binario::Escritor& e) const {
  e.texto(texto);
  // The presence byte keeps an absent text apart from a present but empty one.
  e.opcion(texto_opcional.has_value());
  if (texto_opcional) e.texto(*texto_opcional);
  e.byte(bandera ? 1 : 0);
  e.texto(otro_texto);
  e.cuenta(textos.size());
  for (const std::string& t : textos) e.texto(t);
}

base::binario::Res<IntencionEstructurada> IntencionEstructurada::leer(base::binario::Lector& l) {
  IntencionEstructurada i;
  auto texto = l.texto();
  if (!texto) return base::fallo(texto.error());
  i.texto = std::move(*texto);
  auto hay = l.opcion();
  if (!hay) return base::fallo(hay.error());
  if (*hay) {
    auto t = l.texto();
    if (!t) return base::fallo(t.error());
    i.texto_opcional = std::move(*t);
  }
  auto bandera = l.opcion();  // a boolean is the same 0/1 byte as an option tag
  if (!bandera) return base::fallo(bandera.error());
  i.bandera = *bandera;
  auto otro = l.texto();
  if (!otro) return base::fallo(otro.error());
  i.otro_texto = std::move(*otro);
  auto n = l.cuenta(1);
  if (!n) return base::fallo(n.error());
  for (std::size_t k = 0; k < *n; ++k) {
    auto t = l.texto();
    if (!t) return base::fallo(t.error());
    i.textos.push_back(std::move(*t));
  }
  return i;
}

}  // namespace dorsk_commit::intencion
