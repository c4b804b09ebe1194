/*
 * Answers a chat request from its own contents, taking the newest user message and leaving the
 * usage counts at their defaults.
 */
#include "fabel_llm_mock/mock.hpp"

#include <algorithm>

namespace fabel_llm_mock {

fabel_llm_core::Pendiente MockChatClient::complete(const fabel_llm_core::ChatRequest& pedido) const {
  auto ultimo = std::find_if(pedido.messages.rbegin(), pedido.messages.rend(),
                             [](const auto& m) { return m.role == fabel_llm_core::ChatRole::User; });
  fabel_llm_core::ChatResponse r;
  // Without a user message the reply is the prefix alone.
  r.text = prefijo + (ultimo == pedido.messages.rend() ? std::string() : ultimo->text);
  r.stop_reason = "mock_end";
  r.usage = fabel_llm_core::TokenUsage{};
  co_return r;
}

}  // namespace fabel_llm_mock
