/*
 * Copies one environment variable into a string, so later changes to the environment don't reach
 * the result.
 */
#include "fabel_llm_core/entorno.hpp"

#include <cstdlib>

#include "base/utf8.hpp"

namespace fabel_llm_core {

std::optional<std::string> variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (v == nullptr || !base::utf8_valido(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace fabel_llm_core
