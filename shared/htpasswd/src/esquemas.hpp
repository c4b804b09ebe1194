// One verifier per recognised scheme. Each gets the whole stored hash, already trimmed and
// known to begin with its prefix.
#pragma once

#include <string_view>

namespace htpasswd {

bool verificar_apr1(std::string_view hash, std::string_view password);
bool verificar_sha512(std::string_view hash, std::string_view password);
bool verificar_bcrypt(std::string_view hash, std::string_view password);
bool verificar_argon2(std::string_view hash, std::string_view password);

}  // namespace htpasswd
