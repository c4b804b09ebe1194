// The ACME side of `keldo serve`: the HTTP client its renewal task talks through.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/resultado.hpp"
#include "keldo_acme/http.hpp"

namespace keldo {

// Without `acme_ca_root`, the client trusts the system's roots; with it, that PEM file's
// certificate too. Errors "acme_ca_root {path}: {reason}" (unreadable) and "acme_ca_root: {reason}".
base::Resultado<std::shared_ptr<keldo_acme::Http>, std::string> cliente_acme(const std::optional<std::string>& raiz,
                                                                             std::stop_token parada = {});

}  // namespace keldo
