// Reading chat-completions replies: the 2xx reply record and the error envelope's message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fabel_llm_core/forma.hpp"

namespace fabel_llm_openai_compatible {

// "response sin choices" is the caller's: an empty "choices" is `sin_opciones`.
base::Resultado<fabel_llm_core::Leida, std::string> leer_respuesta(std::string_view cuerpo);
std::optional<std::string> leer_detalle(std::string_view cuerpo);

}  // namespace fabel_llm_openai_compatible
