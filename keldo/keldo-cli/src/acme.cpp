/*
 * Builds the HTTP client for ACME requests, handing it the PEM root read from the given path if
 * there is one, and reports a file or client failure as text naming that setting.
 */
#include "keldo_cli/acme.hpp"

#include <cstring>

#include "base/archivo.hpp"

namespace keldo {

base::Resultado<std::shared_ptr<keldo_acme::Http>, std::string> cliente_acme(const std::optional<std::string>& raiz,
                                                                             std::stop_token parada) {
  // Empty means no root was configured.
  std::optional<base::Bytes> pem;
  if (raiz) {
    auto leido = base::leer_archivo(*raiz);
    if (!leido) return base::fallo("acme_ca_root " + *raiz + ": " + std::strerror(leido.error().codigo));
    pem = std::move(leido).valor();
  }
  auto http = keldo_acme::http(std::move(pem), {}, std::move(parada));
  if (!http) return base::fallo("acme_ca_root: " + http.error());
  return http;
}

}  // namespace keldo
