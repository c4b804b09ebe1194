#include "base/utf8.hpp"

#include <cstdint>

namespace base {

bool utf8_valido(std::string_view texto) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(texto.data());
  const auto* fin = p + texto.size();
  while (p < fin) {
    // ASCII runs dominate real text: skip eight bytes at a time while none has the high bit.
    while (fin - p >= 8) {
      std::uint64_t bloque;
      __builtin_memcpy(&bloque, p, 8);
      if (bloque & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= fin) break;
    std::uint8_t c = *p;
    if (c < 0x80) { ++p; continue; }
    int resto;
    std::uint8_t min2 = 0x80, max2 = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      resto = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      resto = 2;
      if (c == 0xE0) min2 = 0xA0;       // overlong
      if (c == 0xED) max2 = 0x9F;       // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      resto = 3;
      if (c == 0xF0) min2 = 0x90;       // overlong
      if (c == 0xF4) max2 = 0x8F;       // past U+10FFFF
    } else {
      return false;
    }
    if (fin - p <= resto) return false;
    if (p[1] < min2 || p[1] > max2) return false;
    for (int i = 2; i <= resto; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += resto + 1;
  }
  return true;
}

}  // namespace base
