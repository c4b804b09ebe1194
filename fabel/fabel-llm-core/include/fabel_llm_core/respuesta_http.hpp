// What the four HTTP clients share once a provider has answered: the decision by status code
// (401/403 a bad key, 429 a rate limit, 2xx the provider's reply record, anything else
// "HTTP {status}: {detail}"), the standard reason phrases, and the test every key passes before
// it may go into a header.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fabel_llm_core/chat.hpp"

namespace fabel_llm_core {

// "200 OK", "529 <unknown status code>".
std::string linea_de_estado(unsigned estado);

// A header value that holds a byte below 0x20 other than the tab, or 0x7F, would break the
// request or smuggle a header: such a key fails with `Backend` "api key con bytes inválidos".
bool valor_de_cabecera_valido(std::string_view valor);
ChatError clave_invalida();

// The reader of a 2xx body: the reply, or the JSON reader's description of the problem.
using LeerRespuesta = std::function<base::Resultado<ChatResponse, std::string>(std::string_view)>;
// The message inside the provider's error envelope, or nothing when the body is not one.
using LeerDetalle = std::function<std::optional<std::string>(std::string_view)>;

ChatResult decidir(unsigned estado, std::string_view cuerpo, const LeerRespuesta& leer, const LeerDetalle& detalle);

}  // namespace fabel_llm_core
