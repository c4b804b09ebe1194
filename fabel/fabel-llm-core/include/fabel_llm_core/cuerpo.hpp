// Writing the providers' request bodies: compact JSON whose objects keep their members in
// ascending byte order of the names (nlohmann's default map), single-precision numbers
// widened to double (0.2 → 0.20000000298023224, 1 → 1.0), non-finite numbers as null.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_core::cuerpo {

inline nlohmann::json numero(float f) { return static_cast<double>(f); }

// Text that is not UTF-8 is written with U+FFFD in place of the bad bytes.
inline std::string compacto(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "user" or "assistant": the role names of Anthropic, Cohere and chat completions.
std::string_view rol(ChatRole r);

// The turns as {"content": text, "role": …}, the system prompt first with role "system"
// (Cohere and chat completions; images left out).
nlohmann::json mensajes_de_texto(const ChatRequest& pedido);

// The body Anthropic, Cohere and chat completions share:
// {"max_tokens", "messages", "model", "temperature"}.
nlohmann::json de_chat(const ChatRequest& pedido, const std::string& modelo, nlohmann::json mensajes);

}  // namespace fabel_llm_core::cuerpo
