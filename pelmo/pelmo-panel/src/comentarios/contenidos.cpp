/*
 * Builds the comment record first and then its anchor, giving both the same key, commit and time.
 */
#include "comentarios/contenidos.hpp"

#include "format/cable.hpp"

namespace pelmo_panel::comentarios {

Contenidos contenidos(const Id& llave, const Id& commit, const std::optional<Id>& responde_a, const std::string& texto,
                      std::uint64_t tiempo, const std::string& pagina, std::uint32_t parrafo, const Id& hash_parrafo) {
  dorsk_review::comentario::ContenidoComentario c{
      .version = 1, .autor = llave, .commit = commit, .respuesta_a = responde_a, .texto = texto, .tiempo = tiempo};
  // The comment must be complete by now: a later change to a field in its canonical bytes would
  // leave the anchor with the digest of another record. Paragraph 3 is written "¶3", part of what
  // gets signed.
  dorsk_review::ancla::ContenidoAncla a{.version = 1,
                                        .autor = llave,
                                        .comentario = format::cable::hash(c.bytes_canonicos()),
                                        .commit = commit,
                                        .pagina = pagina,
                                        .parrafo = "¶" + std::to_string(parrafo),
                                        .huella = hash_parrafo,
                                        .tiempo = tiempo};
  return {std::move(c), std::move(a)};
}

}  // namespace pelmo_panel::comentarios
