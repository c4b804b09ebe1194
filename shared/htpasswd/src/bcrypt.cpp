// bcrypt through libxcrypt, which takes C strings: a password holding a NUL byte would be cut
// short there and checked as another password, so it never verifies.
#include <crypt.h>

#include <memory>
#include <string>

#include "crypt64.hpp"
#include "esquemas.hpp"
#include "htpasswd/verificar.hpp"

namespace htpasswd {

bool verificar_bcrypt(std::string_view hash, std::string_view password) {
  // "$2b$" then the cost as two digits and "$": checked here so the bound holds before any work.
  if (hash.size() < 7 || hash[6] != '$') return false;
  const char decenas = hash[4], unidades = hash[5];
  if (decenas < '0' || decenas > '9' || unidades < '0' || unidades > '9') return false;
  if (static_cast<unsigned>((decenas - '0') * 10 + (unidades - '0')) > kMaxCosteBcrypt) return false;
  if (password.find('\0') != std::string_view::npos || hash.find('\0') != std::string_view::npos) return false;

  const std::string frase(password), ajuste(hash);
  auto datos = std::make_unique<crypt_data>();  // about 32 KiB: too big for a handler's stack
  const char* salida = crypt_rn(frase.c_str(), ajuste.c_str(), datos.get(), sizeof(crypt_data));
  // On failure crypt_rn gives null; a failure token begins with '*', which no hash here does.
  return salida != nullptr && salida[0] != '*' && iguales(salida, hash);
}

}  // namespace htpasswd
