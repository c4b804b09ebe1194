// Reading Anthropic's replies: the 2xx reply record and the error envelope's message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_anthropic {

base::Resultado<fabel_llm_core::ChatResponse, std::string> leer_respuesta(std::string_view cuerpo);
std::optional<std::string> leer_detalle(std::string_view cuerpo);

}  // namespace fabel_llm_anthropic
