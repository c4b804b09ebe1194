/*
 * Speaks chat completions for services that share that protocol. A client made by `custom`,
 * directly or through `deepseek_from_env`, holds the endpoint, the model, an optional key and a
 * shared HTTP engine. Each call of `complete` builds the JSON body, sends it through that engine
 * and has the readers of respuesta.hpp turn the answer into a reply or an error text.
 */
#include "fabel_llm_openai_compatible/openai_compatible.hpp"

#include <cstdlib>

#include "fabel_llm_core/cuerpo.hpp"
#include "fabel_llm_core/entorno.hpp"
#include "fabel_llm_http/cliente.hpp"
#include "respuesta.hpp"

namespace fabel_llm_openai_compatible {

using fabel_llm_core::ChatError;

base::Resultado<OpenAiCompatibleClient, ChatError> OpenAiCompatibleClient::deepseek_from_env() {
  auto clave = fabel_llm_core::variable("DEEPSEEK_API_KEY");
  if (!clave) return base::fallo(ChatError{ChatError::MissingCredential, "DEEPSEEK_API_KEY"});
  return custom(kDeepSeekEndpoint, std::move(*clave), "deepseek-chat");
}

OpenAiCompatibleClient OpenAiCompatibleClient::custom(std::string endpoint, std::optional<std::string> api_key,
                                                      std::string model) {
  OpenAiCompatibleClient c;
  c.endpoint = std::move(endpoint);
  c.api_key = std::move(api_key);
  c.model = std::move(model);
  // Construction is infallible here: a client that could not get its HTTP engine fails each call.
  if (auto http = fabel_llm_http::Cliente::crear()) c.http_ = std::move(http).valor();
  return c;
}

// The model is the one client field that goes into the body; the key travels as a header.
std::string construir_payload(const OpenAiCompatibleClient& cliente, const fabel_llm_core::ChatRequest& pedido) {
  namespace cuerpo = fabel_llm_core::cuerpo;
  return cuerpo::compacto(cuerpo::de_chat(pedido, cliente.model, cuerpo::mensajes_de_texto(pedido)));
}

fabel_llm_core::Pendiente OpenAiCompatibleClient::complete(const fabel_llm_core::ChatRequest& pedido) const {
  if (!http_) co_return base::fallo(ChatError{ChatError::Network, "POST chat/completions: no pude construir el cliente HTTP"});
  fabel_llm_http::Pedido p{.url = endpoint,
                           .cabeceras = {"content-type: application/json"},
                           .cuerpo = construir_payload(*this, pedido),
                           .segundos = pedido.timeout_secs,
                           .etiqueta = "chat/completions",
                           .lleva_clave = api_key.has_value()};
  // Presence decides, not content: an empty key still adds the header.
  if (api_key) p.cabeceras.push_back("authorization: Bearer " + *api_key);
  // `leer` can fail only with a string, so the empty-choices case leaves it through this flag,
  // which lives in the coroutine frame across the await.
  bool sin_opciones = false;
  // Named: GCC 12 mishandles temporaries built inside a co_await's arguments.
  const fabel_llm_core::LeerRespuesta leer = [&sin_opciones](std::string_view cuerpo) -> base::Resultado<fabel_llm_core::ChatResponse, std::string> {
    auto r = leer_respuesta(cuerpo);
    if (!r) return base::fallo(std::move(r).error());
    sin_opciones = r->sin_opciones;
    return std::move(r->respuesta);
  };
  const fabel_llm_core::LeerDetalle detalle = leer_detalle;
  auto r = co_await fabel_llm_http::intercambiar(*http_, std::move(p), leer, detalle);
  // A body with an empty "choices" list reads without error and sets the flag; here it becomes a
  // Backend failure instead of an empty reply.
  if (r && sin_opciones) co_return base::fallo(ChatError{ChatError::Backend, "response sin choices"});
  co_return r;
}

}  // namespace fabel_llm_openai_compatible
