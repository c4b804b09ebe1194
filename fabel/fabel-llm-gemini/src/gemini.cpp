/*
 * Translates a chat request into a Gemini JSON body, sends it through the shared HTTP exchange and
 * hands back the reply. The factories fix the endpoint, the key and the HTTP client; complete then
 * builds URL, headers and body for each call. Status handling is left to intercambiar, with this
 * provider's two body readers passed in. A reply that reads well but has no candidates is turned
 * into an error at the end.
 */
#include "fabel_llm_gemini/gemini.hpp"

#include "fabel_llm_core/cuerpo.hpp"
#include "fabel_llm_core/entorno.hpp"
#include "fabel_llm_http/cliente.hpp"
#include "respuesta.hpp"

namespace fabel_llm_gemini {

using fabel_llm_core::ChatError;
using nlohmann::json;

base::Resultado<GeminiClient, ChatError> GeminiClient::from_env() {
  auto clave = fabel_llm_core::variable("GEMINI_API_KEY");
  if (!clave) clave = fabel_llm_core::variable("GOOGLE_API_KEY");
  if (!clave) return base::fallo(ChatError{ChatError::MissingCredential, "GEMINI_API_KEY (o GOOGLE_API_KEY)"});
  return with_api_key(std::move(*clave));
}

base::Resultado<GeminiClient, ChatError> GeminiClient::with_api_key(std::string key) {
  // Sets up the transport first, so a GeminiClient is only handed out with a working http_, which
  // complete dereferences unchecked. Copies of the client share it.
  auto http = fabel_llm_http::Cliente::crear();
  if (!http) return base::fallo(ChatError{ChatError::Network, std::move(http).error()});
  GeminiClient c;
  c.base_url = "https://generativelanguage.googleapis.com/v1beta/models";
  c.api_key = std::move(key);
  c.http_ = std::move(http).valor();
  return c;
}

std::string construir_payload(const fabel_llm_core::ChatRequest& pedido) {
  json contenidos = json::array();
  for (const auto& m : pedido.messages) {
    // json::array keeps the outer braces a list, so the text "hola" becomes [{"text":"hola"}]. The
    // text part is added even when the turn is only images.
    json partes = json::array({{{"text", m.text}}});
    for (const auto& im : m.images) partes.push_back({{"inlineData", {{"data", im.data_base64}, {"mimeType", im.media_type}}}});
    // Every role other than User is sent as "model".
    contenidos.push_back({{"parts", std::move(partes)}, {"role", m.role == fabel_llm_core::ChatRole::User ? "user" : "model"}});
  }
  json cuerpo = {{"contents", std::move(contenidos)},
                 {"generationConfig",
                  {{"maxOutputTokens", pedido.max_tokens}, {"temperature", fabel_llm_core::cuerpo::numero(pedido.temperature)}}}};
  // Without a system prompt the member is left out altogether, not sent as null.
  if (pedido.system) cuerpo["systemInstruction"] = {{"parts", json::array({{{"text", *pedido.system}}})}};
  return fabel_llm_core::cuerpo::compacto(cuerpo);
}

fabel_llm_core::Pendiente GeminiClient::complete(const fabel_llm_core::ChatRequest& pedido) const {
  fabel_llm_http::Pedido p{.url = base_url + "/" + model + ":generateContent",
                           .cabeceras = {"content-type: application/json", "x-goog-api-key: " + api_key},
                           .cuerpo = construir_payload(pedido),
                           .segundos = pedido.timeout_secs,
                           .etiqueta = "generateContent",
                           .lleva_clave = true};
  // leer can only return a ChatResponse or an error text, so the missing-candidates flag leaves
  // through this captured local, which lives in the coroutine frame across the co_await.
  bool sin_candidatos = false;
  // Named: GCC 12 mishandles temporaries built inside a co_await's arguments.
  const fabel_llm_core::LeerRespuesta leer = [&sin_candidatos](std::string_view cuerpo) -> base::Resultado<fabel_llm_core::ChatResponse, std::string> {
    auto r = leer_respuesta(cuerpo);
    if (!r) return base::fallo(std::move(r).error());
    sin_candidatos = r->sin_opciones;
    return std::move(r->respuesta);
  };
  const fabel_llm_core::LeerDetalle detalle = leer_detalle;
  auto r = co_await fabel_llm_http::intercambiar(*http_, std::move(p), leer, detalle);
  // Checked only on success, so an earlier error keeps its own text. Without this the caller would
  // get a response built from no candidate.
  if (r && sin_candidatos) co_return base::fallo(ChatError{ChatError::Backend, "response sin candidates"});
  co_return r;
}

}  // namespace fabel_llm_gemini
