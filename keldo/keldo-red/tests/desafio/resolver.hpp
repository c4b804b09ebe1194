// A native solver for challenges: the smallest nonce (decimal, after `prefijo`) whose SHA-256
// after the challenge has at least `bits` leading zero bits. The page's script searches the same
// way, so both must find the same nonce.
#pragma once

#include <openssl/sha.h>

#include <string>
#include <string_view>

#include "keldo_red/desafio.hpp"

namespace keldo_red::prueba {

inline unsigned ceros_de(std::string_view reto, std::string_view nonce) {
  const std::string entrada = std::string(reto) + std::string(nonce);
  std::array<uint8_t, 32> d;
  SHA256(reinterpret_cast<const unsigned char*>(entrada.data()), entrada.size(), d.data());
  return desafio::ceros(d);
}

inline std::string resolver(std::string_view reto, unsigned bits, std::string_view prefijo = "") {
  for (uint64_t n = 0;; ++n) {
    std::string nonce = std::string(prefijo) + std::to_string(n);
    if (ceros_de(reto, nonce) >= bits) return nonce;
  }
}

// The smallest nonce that falls short of `bits`.
inline std::string sin_resolver(std::string_view reto, unsigned bits) {
  for (uint64_t n = 0;; ++n)
    if (ceros_de(reto, std::to_string(n)) < bits) return std::to_string(n);
}

}  // namespace keldo_red::prueba
