/*
 * Builds the body and headers of one Messages call, passes them to the shared HTTP exchange and
 * has the two readers of respuesta.hpp interpret the answer. A client has to come from `from_env`
 * or `with_api_key`, since only the latter sets `http_`, which `complete` dereferences. The public
 * fields are read afresh on each call, so a changed model, endpoint or `cache_system` takes effect
 * with the next one.
 */
#include "fabel_llm_anthropic/anthropic.hpp"

#include "fabel_llm_core/cuerpo.hpp"
#include "fabel_llm_core/entorno.hpp"
#include "fabel_llm_http/cliente.hpp"
#include "respuesta.hpp"

namespace fabel_llm_anthropic {

using fabel_llm_core::ChatError;
using nlohmann::json;

base::Resultado<AnthropicClient, ChatError> AnthropicClient::from_env() {
  auto clave = fabel_llm_core::variable("ANTHROPIC_API_KEY");
  if (!clave) return base::fallo(ChatError{ChatError::MissingCredential, "ANTHROPIC_API_KEY"});
  return with_api_key(std::move(*clave));
}

base::Resultado<AnthropicClient, ChatError> AnthropicClient::with_api_key(std::string key) {
  auto http = fabel_llm_http::Cliente::crear();
  if (!http) return base::fallo(ChatError{ChatError::Network, std::move(http).error()});
  AnthropicClient c;
  c.endpoint = "https://api.anthropic.com/v1/messages";
  c.api_key = std::move(key);
  c.http_ = std::move(http).valor();
  return c;
}

std::string construir_payload(const AnthropicClient& cliente, const fabel_llm_core::ChatRequest& pedido) {
  json mensajes = json::array();
  for (const auto& m : pedido.messages) {
    json contenido;
    // A turn without images keeps its content as a plain string. With images it becomes an array,
    // and the text block is added even when the text is empty.
    if (m.images.empty()) {
      contenido = m.text;
    } else {
      contenido = json::array();
      for (const auto& im : m.images)
        contenido.push_back({{"type", "image"},
                             {"source", {{"type", "base64"}, {"media_type", im.media_type}, {"data", im.data_base64}}}});
      contenido.push_back({{"type", "text"}, {"text", m.text}});
    }
    mensajes.push_back({{"role", fabel_llm_core::cuerpo::rol(m.role)}, {"content", std::move(contenido)}});
  }
  json cuerpo = fabel_llm_core::cuerpo::de_chat(pedido, cliente.model, std::move(mensajes));
  // Without a system prompt the member is left out altogether. With `cache_system` off the prompt
  // goes as a bare string, which has no place for a `cache_control` mark.
  if (pedido.system) {
    if (cliente.cache_system)
      cuerpo["system"] = json::array({{{"type", "text"}, {"text", *pedido.system}, {"cache_control", {{"type", "ephemeral"}}}}});
    else
      cuerpo["system"] = *pedido.system;
  }
  return fabel_llm_core::cuerpo::compacto(cuerpo);
}

fabel_llm_core::Pendiente AnthropicClient::complete(const fabel_llm_core::ChatRequest& pedido) const {
  // The coroutine holds the client and the request by reference, so both must outlive the awaited
  // call.
  fabel_llm_http::Pedido p{.url = endpoint,
                           .cabeceras = {"x-api-key: " + api_key, "anthropic-version: 2023-06-01",
                                         "content-type: application/json"},
                           .cuerpo = construir_payload(*this, pedido),
                           .segundos = pedido.timeout_secs,
                           .etiqueta = "messages",
                           .lleva_clave = true};
  // Named: GCC 12 mishandles temporaries built inside a co_await's arguments.
  const fabel_llm_core::LeerRespuesta leer = leer_respuesta;
  const fabel_llm_core::LeerDetalle detalle = leer_detalle;
  co_return co_await fabel_llm_http::intercambiar(*http_, std::move(p), leer, detalle);
}

}  // namespace fabel_llm_anthropic
