/*
 * Gives the display text of each error and the fallback stream for clients that only implement
 * complete.
 */
#include "fabel_llm_core/chat.hpp"

#include <boost/asio/awaitable.hpp>

namespace fabel_llm_core {

std::string mensaje(const ChatError& e) {
  switch (e.variante) {
    case ChatError::MissingCredential: return "falta credencial del backend: " + e.texto;
    case ChatError::InvalidCredential: return "credencial inválida";
    case ChatError::RateLimited: return "rate limited por el backend";
    case ChatError::Network: return "error de red: " + e.texto;
    case ChatError::Backend: return "error del backend: " + e.texto;
    case ChatError::Cancelled: return "cancelado";
  }
  return {};
}

Pendiente ChatClient::stream(const ChatRequest& pedido, const OnDelta& on_delta) const {
  ChatResult r = co_await complete(pedido);
  // Failures and empty replies skip the callback, so the caller learns of them only from the
  // returned result, which also repeats the streamed text.
  if (r && !r->text.empty()) on_delta(r->text);
  co_return r;
}

}  // namespace fabel_llm_core
