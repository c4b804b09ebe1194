// An anchor: where in a page a comment belongs, signed by the comment's reader. Anchors have no
// id of their own; their store keys them.
#pragma once

#include <string>

#include "dorsk_review/firmado.hpp"

namespace dorsk_review::ancla {

// Layout: "dorsk-ancla\0", version, autor, comentario, commit, pagina, parrafo, huella, tiempo.
struct ContenidoAncla {
  static constexpr bool kConId = false;

  std::uint32_t version = 1;
  Clave autor{};
  Id comentario{};
  Id commit{};
  std::string pagina;   // the page path
  std::string parrafo;  // the paragraph number in decimal
  Id huella{};          // BLAKE3-256 of the paragraph's text
  std::uint64_t tiempo = 0;

  base::Bytes bytes_canonicos() const;
  void escribir(base::binario::Escritor& e) const;
  static base::binario::Res<ContenidoAncla> leer(base::binario::Lector& l);

  friend bool operator==(const ContenidoAncla&, const ContenidoAncla&) = default;
};

using AnclaFirmada = Firmado<ContenidoAncla>;

}  // namespace dorsk_review::ancla
