/*
 * Builds the display text of an embedding error, with `tipo` deciding which fields are printed;
 * fields of the other kinds are ignored.
 */
#include "lokia_verbo_core/error.hpp"

namespace lokia_verbo_core {

std::string mostrar(const EmbedError& e) {
  switch (e.tipo) {
    case EmbedError::Tipo::ModelMismatch:
      return "modelos incompatibles: " + mostrar(e.uno) + " vs " + mostrar(e.otro);
    case EmbedError::Tipo::DimensionMismatch:
      return "dimensión inválida: esperaba " + std::to_string(e.esperaba) + ", vino " + std::to_string(e.vino);
    case EmbedError::Tipo::Backend:
      // Returning after the switch gives every path a text.
      break;
  }
  return "backend de embeddings: " + e.texto;
}

}  // namespace lokia_verbo_core
