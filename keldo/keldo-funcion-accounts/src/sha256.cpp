#include "keldo_funcion_accounts/sha256.hpp"

#include <openssl/evp.h>

namespace keldo_funcion_accounts::sha256 {

Digest sha256(base::VistaBytes datos) {
  Digest d{};
  unsigned int largo = 0;
  // Cannot fail for a built-in digest with a fixed output buffer.
  EVP_Digest(datos.data(), datos.size(), d.data(), &largo, EVP_sha256(), nullptr);
  return d;
}

}  // namespace keldo_funcion_accounts::sha256
