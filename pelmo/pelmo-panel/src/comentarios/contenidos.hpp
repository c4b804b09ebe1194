// The two records a reader signs for one comment, laid out the same way by prepare and post:
// the comment, and the anchor that ties its id to the page, the paragraph and the paragraph's
// text as published.
#pragma once

#include <utility>

#include "dorsk_review/ancla.hpp"
#include "dorsk_review/comentario.hpp"
#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

using Contenidos = std::pair<dorsk_review::comentario::ContenidoComentario, dorsk_review::ancla::ContenidoAncla>;

// The anchor names the comment by the digest of its layout, so no signature enters it.
Contenidos contenidos(const Id& llave, const Id& commit, const std::optional<Id>& responde_a, const std::string& texto,
                      std::uint64_t tiempo, const std::string& pagina, std::uint32_t parrafo, const Id& hash_parrafo);

inline Contenidos contenidos(const Preparado& p, const Id& commit, std::uint64_t tiempo) {
  return contenidos(p.llave, commit, p.responde_a, p.texto, tiempo, p.pagina, p.parrafo, p.hash_parrafo);
}

}  // namespace pelmo_panel::comentarios
