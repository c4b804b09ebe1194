// The chat client of every service speaking the OpenAI chat-completions protocol (DeepSeek,
// Ollama, any endpoint given by URL): one non-streamed POST per call, never retried; the key,
// when there is one, as a bearer token; images left out; only the first choice is used.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_http {
class Cliente;
}

namespace fabel_llm_openai_compatible {

class OpenAiCompatibleClient final : public fabel_llm_core::ChatClient {
 public:
  // DEEPSEEK_API_KEY (unset or not UTF-8: `MissingCredential` "DEEPSEEK_API_KEY"), DeepSeek's
  // endpoint, model "deepseek-chat".
  static base::Resultado<OpenAiCompatibleClient, fabel_llm_core::ChatError> deepseek_from_env();
  // Any URL and model; a bad URL shows at the first call.
  static OpenAiCompatibleClient custom(std::string endpoint, std::optional<std::string> api_key, std::string model);

  std::string_view model_id() const override { return model; }
  bool ve_imagenes() const override { return false; }
  fabel_llm_core::Pendiente complete(const fabel_llm_core::ChatRequest& pedido) const override;

  std::string endpoint;
  std::string model;
  std::optional<std::string> api_key;

 private:
  std::shared_ptr<const fabel_llm_http::Cliente> http_;
};

inline constexpr const char* kDeepSeekEndpoint = "https://api.deepseek.com/chat/completions";

std::string construir_payload(const OpenAiCompatibleClient& cliente, const fabel_llm_core::ChatRequest& pedido);

}  // namespace fabel_llm_openai_compatible
