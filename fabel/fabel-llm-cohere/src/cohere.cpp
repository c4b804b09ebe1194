/*
 * Connects the Cohere client to the shared request writer and HTTP exchange. A client comes out of
 * with_api_key, directly or through from_env, holding its endpoint, key and HTTP client. For each
 * call, complete writes the body with construir_payload and passes the exchange two readers, one
 * for a reply and one for an error envelope.
 */
#include "fabel_llm_cohere/cohere.hpp"

#include "fabel_llm_core/cuerpo.hpp"
#include "fabel_llm_core/entorno.hpp"
#include "fabel_llm_http/cliente.hpp"
#include "respuesta.hpp"

namespace fabel_llm_cohere {

using fabel_llm_core::ChatError;

base::Resultado<CohereClient, ChatError> CohereClient::from_env() {
  auto clave = fabel_llm_core::variable("COHERE_API_KEY");
  if (!clave) return base::fallo(ChatError{ChatError::MissingCredential, "COHERE_API_KEY"});
  return with_api_key(std::move(*clave));
}

base::Resultado<CohereClient, ChatError> CohereClient::with_api_key(std::string key) {
  // Made before the CohereClient, so a failure here returns its own text as Network and no
  // half-built client.
  auto http = fabel_llm_http::Cliente::crear();
  if (!http) return base::fallo(ChatError{ChatError::Network, std::move(http).error()});
  CohereClient c;
  c.endpoint = "https://api.cohere.com/v2/chat";
  c.api_key = std::move(key);
  c.http_ = std::move(http).valor();
  return c;
}

std::string construir_payload(const CohereClient& cliente, const fabel_llm_core::ChatRequest& pedido) {
  namespace cuerpo = fabel_llm_core::cuerpo;
  return cuerpo::compacto(cuerpo::de_chat(pedido, cliente.model, cuerpo::mensajes_de_texto(pedido)));
}

fabel_llm_core::Pendiente CohereClient::complete(const fabel_llm_core::ChatRequest& pedido) const {
  fabel_llm_http::Pedido p{.url = endpoint,
                           .cabeceras = {"content-type: application/json", "authorization: Bearer " + api_key},
                           .cuerpo = construir_payload(*this, pedido),
                           .segundos = pedido.timeout_secs,
                           .etiqueta = "v2/chat",
                           .lleva_clave = true};
  // Named: GCC 12 mishandles temporaries built inside a co_await's arguments.
  const fabel_llm_core::LeerRespuesta leer = leer_respuesta;
  const fabel_llm_core::LeerDetalle detalle = leer_detalle;
  // Both readers live in the coroutine frame, so they last until the exchange ends; http_ is
  // reached through this, so the client must outlive the pending result.
  co_return co_await fabel_llm_http::intercambiar(*http_, std::move(p), leer, detalle);
}

}  // namespace fabel_llm_cohere
