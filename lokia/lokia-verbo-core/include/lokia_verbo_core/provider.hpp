// What every embedding provider offers. Calls block their thread until the provider answers or
// fails; callers are threads that may wait (a publishing step, a function call).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "lokia_verbo_core/error.hpp"

namespace lokia_verbo_core {

class Provider {
 public:
  virtual ~Provider() = default;
  virtual const ModelId& model_id() const = 0;
  virtual base::Resultado<EmbeddingVector, EmbedError> embed(std::string_view texto) const = 0;
  // The vectors in the order of `textos`, as the provider gives them (their count is not checked).
  virtual base::Resultado<std::vector<EmbeddingVector>, EmbedError> embed_batch(
      const std::vector<std::string>& textos) const = 0;
};

}  // namespace lokia_verbo_core
