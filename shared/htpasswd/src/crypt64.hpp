// What the two crypt schemes computed here share: their base-64 alphabet, written six bits at
// a time from the least significant end, and the comparison of the rebuilt text with the stored
// one in a time that depends only on the length.
#pragma once

#include <openssl/crypto.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace htpasswd {

inline constexpr std::string_view kAlfabetoCrypt =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Appends `caracteres` characters for `valor`: bytes of a group, first byte most significant.
inline void agregar_grupo(std::string& salida, std::uint32_t valor, int caracteres) {
  for (; caracteres > 0; --caracteres, valor >>= 6) salida.push_back(kAlfabetoCrypt[valor & 0x3f]);
}

inline bool iguales(std::string_view esperado, std::string_view guardado) {
  return esperado.size() == guardado.size() && CRYPTO_memcmp(esperado.data(), guardado.data(), esperado.size()) == 0;
}

}  // namespace htpasswd
