/*
 * Assembles the JSON bodies: mensajes_de_texto makes the list of turns, de_chat wraps it with the
 * model and limits, and compacto turns the result into text.
 */
#include "fabel_llm_core/cuerpo.hpp"

namespace fabel_llm_core::cuerpo {

std::string_view rol(ChatRole r) { return r == ChatRole::User ? "user" : "assistant"; }

nlohmann::json mensajes_de_texto(const ChatRequest& pedido) {
  nlohmann::json mensajes = nlohmann::json::array();
  if (pedido.system) mensajes.push_back({{"content", *pedido.system}, {"role", "system"}});
  // Both inner pairs start with a string, so nlohmann reads the braces as an object, not as nested
  // arrays.
  for (const auto& m : pedido.messages) mensajes.push_back({{"content", m.text}, {"role", rol(m.role)}});
  return mensajes;
}

nlohmann::json de_chat(const ChatRequest& pedido, const std::string& modelo, nlohmann::json mensajes) {
  return {{"max_tokens", pedido.max_tokens},
          {"messages", std::move(mensajes)},
          {"model", modelo},
          {"temperature", numero(pedido.temperature)}};
}

}  // namespace fabel_llm_core::cuerpo
