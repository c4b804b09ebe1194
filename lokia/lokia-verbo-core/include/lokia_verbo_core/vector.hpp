// Embeddings as every program sees them: the identity of the model that made a vector, the
// vector itself, and their compact binary records (a model is its name, dimension and optional
// 32-byte BLAKE3 digest; a vector is its model followed by its 32-bit floats).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/binario.hpp"

namespace lokia_verbo_core {

struct ModelId {
  std::string name;
  uint64_t dimension = 0;
  std::optional<std::array<uint8_t, 32>> digest;
  bool operator==(const ModelId&) const = default;
};

// "mini(384d)", or "mini(384d·b3:1a2b)" with a digest (its first two bytes).
std::string mostrar(const ModelId& modelo);

struct EmbeddingVector {
  ModelId model;
  std::vector<float> values;
  bool operator==(const EmbeddingVector&) const = default;
};

void escribir(base::binario::Escritor& e, const ModelId& modelo);
void escribir(base::binario::Escritor& e, const EmbeddingVector& vector);
base::binario::Res<ModelId> leer_modelo(base::binario::Lector& l);
base::binario::Res<EmbeddingVector> leer_vector(base::binario::Lector& l);

}  // namespace lokia_verbo_core
