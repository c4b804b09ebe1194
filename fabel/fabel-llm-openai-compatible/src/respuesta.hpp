// Reading chat-completions replies: the 2xx reply record and the error envelope's message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_openai_compatible {

// "response sin choices" is the caller's: this reports an empty "choices" as `sin_opciones`.
struct Leida {
  fabel_llm_core::ChatResponse respuesta;
  bool sin_opciones = false;
};
base::Resultado<Leida, std::string> leer_respuesta(std::string_view cuerpo);
std::optional<std::string> leer_detalle(std::string_view cuerpo);

}  // namespace fabel_llm_openai_compatible
