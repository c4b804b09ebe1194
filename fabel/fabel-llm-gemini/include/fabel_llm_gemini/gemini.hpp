// The chat client of Google's Gemini "generateContent" endpoint: one non-streamed POST per
// call, never retried. The model travels in the URL, the key in "x-goog-api-key", images as
// inline data after each turn's text; only the first candidate of a reply is used.
#pragma once

#include <memory>
#include <string>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_http {
class Cliente;
}

namespace fabel_llm_gemini {

class GeminiClient final : public fabel_llm_core::ChatClient {
 public:
  // GEMINI_API_KEY, else (only when that one is unset or not UTF-8) GOOGLE_API_KEY.
  static base::Resultado<GeminiClient, fabel_llm_core::ChatError> from_env();
  static base::Resultado<GeminiClient, fabel_llm_core::ChatError> with_api_key(std::string key);

  std::string_view model_id() const override { return model; }
  bool ve_imagenes() const override { return true; }
  fabel_llm_core::Pendiente complete(const fabel_llm_core::ChatRequest& pedido) const override;

  std::string base_url;  // "/", the model and ":generateContent" are added per call
  std::string api_key;
  std::string model = "gemini-2.5-flash";

 private:
  std::shared_ptr<const fabel_llm_http::Cliente> http_;
};

std::string construir_payload(const fabel_llm_core::ChatRequest& pedido);

}  // namespace fabel_llm_gemini
