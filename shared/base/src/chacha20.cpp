/*
 * Computes one 64-byte ChaCha20 keystream block from a key, a counter and a nonce. It keeps no
 * state, so the caller must advance the counter: equal inputs give equal blocks.
 */
#include "base/chacha20.hpp"

#include <bit>

namespace base::chacha20 {

namespace {

std::uint32_t leer32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void cuarto(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 16);
  x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 12);
  x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 8);
  x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 7);
}

}  // namespace

void bloque(const Llave& llave, std::uint32_t contador, const Nonce& nonce, std::span<std::uint8_t, 64> salida) {
  std::array<std::uint32_t, 16> inicio{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) inicio[4 + i] = leer32(llave.data() + 4 * i);
  inicio[12] = contador;
  for (int i = 0; i < 3; ++i) inicio[13 + i] = leer32(nonce.data() + 4 * i);
  std::array<std::uint32_t, 16> x = inicio;
  // Ten passes of a column round and a diagonal round make the twenty rounds.
  for (int i = 0; i < 10; ++i) {
    cuarto(x, 0, 4, 8, 12), cuarto(x, 1, 5, 9, 13), cuarto(x, 2, 6, 10, 14), cuarto(x, 3, 7, 11, 15);
    cuarto(x, 0, 5, 10, 15), cuarto(x, 1, 6, 11, 12), cuarto(x, 2, 7, 8, 13), cuarto(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) {
    // The rounds alone can be undone; adding the starting state prevents working back from the
    // output to the key.
    const std::uint32_t v = x[i] + inicio[i];
    // Shifting writes little-endian bytes whatever the host's order.
    for (int b = 0; b < 4; ++b) salida[4 * i + b] = static_cast<std::uint8_t>(v >> (8 * b));
  }
}

}  // namespace base::chacha20
