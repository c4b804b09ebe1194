// A reader's comment on a page, signed in the reader's browser with the reader's own key.
#pragma once

#include <optional>
#include <string>

#include "dorsk_review/firmado.hpp"

namespace dorsk_review::comentario {

// Layout: "dorsk-comentario\0", version, autor, commit, respuesta_a (0, or 1 and 32 bytes),
// texto, tiempo: 98 bytes plus the text, 130 with `respuesta_a`.
struct ContenidoComentario {
  static constexpr bool kConId = true;

  std::uint32_t version = 1;
  Clave autor{};
  Id commit{};                     // the history commit current when it was prepared
  std::optional<Id> respuesta_a;   // the comment this one answers
  std::string texto;
  std::uint64_t tiempo = 0;

  base::Bytes bytes_canonicos() const;
  void escribir(base::binario::Escritor& e) const;
  static base::binario::Res<ContenidoComentario> leer(base::binario::Lector& l);

  friend bool operator==(const ContenidoComentario&, const ContenidoComentario&) = default;
};

using ComentarioFirmado = Firmado<ContenidoComentario>;

}  // namespace dorsk_review::comentario
