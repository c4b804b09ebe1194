// The one error of every embedding provider operation, with its display text.
#pragma once

#include <cstdint>
#include <string>

#include "lokia_verbo_core/vector.hpp"

namespace lokia_verbo_core {

struct EmbedError {
  enum class Tipo : uint8_t { ModelMismatch, DimensionMismatch, Backend };
  std::string texto;  // Backend: what failed
  Tipo tipo = Tipo::Backend;
  ModelId uno, otro;                    // ModelMismatch
  uint64_t esperaba = 0, vino = 0;      // DimensionMismatch

  static EmbedError backend(std::string texto) { return {std::move(texto)}; }
  static EmbedError modelos(ModelId a, ModelId b) {
    return {{}, Tipo::ModelMismatch, std::move(a), std::move(b)};
  }
  static EmbedError dimension(uint64_t esperaba, uint64_t vino) {
    return {{}, Tipo::DimensionMismatch, {}, {}, esperaba, vino};
  }
};

// "backend de embeddings: …", "modelos incompatibles: … vs …", "dimensión inválida: esperaba …, vino …".
std::string mostrar(const EmbedError& e);

}  // namespace lokia_verbo_core
