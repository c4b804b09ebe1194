// Outbound HTTP for function modules, through libcurl on the call's own thread: one deadline
// for the whole exchange, no redirects followed, no proxy (the environment's included), the
// user agent "keldo-funcion", bodies cut at 1 MiB. The URL is parsed once, and the request goes
// to the host and port that parse names, which must be the target the grant was checked with.
// The module's framing and connection fields (Content-Length, Transfer-Encoding, Connection,
// Upgrade, TE, Trailer, Host) are dropped: the client writes its own from the URL and the body.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/resultado.hpp"
#include "keldo_funcion/funciones.hpp"

namespace keldo_funcion {

class RedHttp final : public Red {
 public:
  // The client library's text when it cannot start.
  static base::Resultado<std::shared_ptr<RedHttp>, std::string> nueva(std::chrono::milliseconds plazo);

  base::Resultado<keldo_core::funcion::RespuestaRed, ErrorRed> pedir(const keldo_core::funcion::PedidoRed& pedido,
                                                                     std::string_view destino) override;

  explicit RedHttp(std::chrono::milliseconds plazo) : plazo_(plazo) {}

 private:
  std::chrono::milliseconds plazo_;
};

}  // namespace keldo_funcion
