/*
 * Measures, validates and repairs UTF-8, all through one helper that sizes the sequence at a
 * position and rejects overlong forms, surrogates and values past U+10FFFF. The two functions that
 * build text put U+FFFD in place of what they refuse and carry on.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace base {

namespace {

// Length of the well-formed sequence that starts at `p`, or 0 when none does.
int largo_secuencia(const std::uint8_t* p, const std::uint8_t* fin) {
  std::uint8_t c = *p;
  if (c < 0x80) return 1;
  int resto;
  std::uint8_t min2 = 0x80, max2 = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    resto = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    resto = 2;
    if (c == 0xE0) min2 = 0xA0;  // overlong
    if (c == 0xED) max2 = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    resto = 3;
    if (c == 0xF0) min2 = 0x90;  // overlong
    if (c == 0xF4) max2 = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // The sequence needs resto + 1 bytes, so having only resto left means it is cut short.
  if (fin - p <= resto) return 0;
  if (p[1] < min2 || p[1] > max2) return 0;
  for (int i = 2; i <= resto; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return resto + 1;
}

}  // namespace

// Zero means either empty text or a malformed start; callers that care must tell them apart.
std::size_t largo_utf8(std::string_view texto) {
  if (texto.empty()) return 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(texto.data());
  return static_cast<std::size_t>(largo_secuencia(p, p + texto.size()));
}

bool utf8_valido(std::string_view texto) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(texto.data());
  const auto* fin = p + texto.size();
  while (p < fin) {
    // ASCII runs dominate real text: skip eight bytes at a time while none has the high bit.
    while (fin - p >= 8) {
      std::uint64_t bloque;
      // Copied because p may not be aligned for a 64-bit read. The mask tests the same bit in all
      // eight bytes, so byte order does not matter.
      std::memcpy(&bloque, p, 8);
      if (bloque & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= fin) break;
    int n = largo_secuencia(p, fin);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string utf8_reparado(std::string_view bytes) {
  if (utf8_valido(bytes)) return std::string(bytes);
  std::string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* fin = p + bytes.size();
  while (p < fin) {
    int n = largo_secuencia(p, fin);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Skips a single byte, so valid text right after a broken sequence survives: 0xE2 0x41
      // becomes U+FFFD and "A".
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      p += n;
    }
  }
  return out;
}

std::string utf8_mostrable(std::string_view bytes, bool saltos) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* fin = p + bytes.size();
  while (p < fin) {
    const int n = largo_secuencia(p, fin);
    // Controls are those below 0x20 except tab, and newline when saltos is set, plus 0x7F and
    // U+0080 to U+009F, which are encoded as 0xC2 0x80 to 0xC2 0x9F.
    const bool control = n == 1 ? ((*p < 0x20 && *p != '\t' && !(saltos && *p == '\n')) || *p == 0x7F)
                                : (n == 2 && p[0] == 0xC2 && p[1] < 0xA0);
    if (n == 0 || control) {
      out += "\xEF\xBF\xBD";
      // A two-byte control is consumed whole and so leaves one mark, not two.
      p += n == 0 ? 1 : n;
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      p += n;
    }
  }
  return out;
}

}  // namespace base
