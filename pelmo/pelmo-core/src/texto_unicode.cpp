/*
 * Recognises White_Space characters directly from their UTF-8 bytes, without decoding;
 * solo_blancos and recortar walk a text with blanco_en, which needs `i` to be inside it.
 */
#include "texto_unicode.hpp"

namespace pelmo_core::unicode {

std::size_t blanco_en(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  // Bytes past the end read as 0, which matches none of the sequences, so a character cut short is
  // not white space.
  auto byte = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2) return (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (c == 0xE1) return (byte(1) == 0x9A && byte(2) == 0x80) ? 3 : 0;  // U+1680
  if (c == 0xE3) return (byte(1) == 0x80 && byte(2) == 0x80) ? 3 : 0;  // U+3000
  if (c == 0xE2) {
    unsigned char b1 = byte(1), b2 = byte(2);
    if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  return 0;
}

bool solo_blancos(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = blanco_en(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view recortar(std::string_view s) {
  // `inicio` equal to the size means nothing but white space so far. For " a b " the loop ends
  // with inicio 1 and fin 4.
  std::size_t inicio = s.size(), fin = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (std::size_t n = blanco_en(s, i)) {
      i += n;
      continue;
    }
    // Bytes of other characters never begin a White_Space sequence, so one at a time is enough.
    if (inicio == s.size()) inicio = i;
    fin = ++i;
  }
  return inicio == s.size() ? std::string_view() : s.substr(inicio, fin - inicio);
}

}  // namespace pelmo_core::unicode
