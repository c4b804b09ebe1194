// The chat client of Anthropic's Messages interface: one non-streamed POST of a JSON body and one
// JSON reply per call, never retried. The system prompt goes as one text block marked for the
// provider's prompt cache; images go as base64 blocks before the turn's text.
#pragma once

#include <memory>
#include <string>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_http {
class Cliente;
}

namespace fabel_llm_anthropic {

class AnthropicClient final : public fabel_llm_core::ChatClient {
 public:
  // Reads ANTHROPIC_API_KEY (unset or not UTF-8: `MissingCredential` "ANTHROPIC_API_KEY").
  static base::Resultado<AnthropicClient, fabel_llm_core::ChatError> from_env();
  // Any key, also empty; fails only when the HTTP client cannot be built (`Network`).
  static base::Resultado<AnthropicClient, fabel_llm_core::ChatError> with_api_key(std::string key);

  std::string_view model_id() const override { return model; }
  bool ve_imagenes() const override { return true; }
  fabel_llm_core::Pendiente complete(const fabel_llm_core::ChatRequest& pedido) const override;

  std::string endpoint;  // the full URL posted to
  std::string api_key;
  std::string model = "claude-sonnet-4-6";
  bool cache_system = true;

 private:
  std::shared_ptr<const fabel_llm_http::Cliente> http_;
};

// The request body: compact JSON, members sorted by name.
std::string construir_payload(const AnthropicClient& cliente, const fabel_llm_core::ChatRequest& pedido);

}  // namespace fabel_llm_anthropic
