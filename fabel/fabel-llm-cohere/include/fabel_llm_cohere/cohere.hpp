// The chat client of Cohere's version-2 chat endpoint: one non-streamed POST per call, never
// retried; the key as a bearer token, the system prompt as a first "system" turn, images left
// out.
#pragma once

#include <memory>
#include <string>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_http {
class Cliente;
}

namespace fabel_llm_cohere {

class CohereClient final : public fabel_llm_core::ChatClient {
 public:
  // Reads COHERE_API_KEY (unset or not UTF-8: `MissingCredential` "COHERE_API_KEY").
  static base::Resultado<CohereClient, fabel_llm_core::ChatError> from_env();
  static base::Resultado<CohereClient, fabel_llm_core::ChatError> with_api_key(std::string key);

  std::string_view model_id() const override { return model; }
  bool ve_imagenes() const override { return false; }
  fabel_llm_core::Pendiente complete(const fabel_llm_core::ChatRequest& pedido) const override;

  std::string endpoint;  // posted to unchanged
  std::string api_key;
  std::string model = "command-a-03-2025";

 private:
  std::shared_ptr<const fabel_llm_http::Cliente> http_;
};

std::string construir_payload(const CohereClient& cliente, const fabel_llm_core::ChatRequest& pedido);

}  // namespace fabel_llm_cohere
