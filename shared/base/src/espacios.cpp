/*
 * Trims Unicode whitespace from both ends of UTF-8 text, decoding one scalar at a time. A
 * malformed byte decodes as U+FFFD with length 1, which is not whitespace, so trimming stops at
 * broken input and keeps it.
 */
#include "base/espacios.hpp"

#include <cstdint>

namespace base {

bool es_espacio_unicode(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Requires non-empty text, since the first byte is read without a check; both callers here test
// for that.
Escalar leer_escalar(std::string_view texto) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(texto.data());
  const std::size_t n = texto.size();
  const Escalar malo{0xFFFD, 1};
  std::uint8_t c = p[0];
  if (c < 0x80) return {c, 1};
  std::size_t largo;
  char32_t v;
  char32_t minimo;
  if (c >= 0xC2 && c <= 0xDF) { largo = 2; v = c & 0x1F; minimo = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { largo = 3; v = c & 0x0F; minimo = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { largo = 4; v = c & 0x07; minimo = 0x10000; }
  else return malo;
  if (n < largo) return malo;
  for (std::size_t i = 1; i < largo; ++i) {
    if ((p[i] & 0xC0) != 0x80) return malo;
    v = (v << 6) | (p[i] & 0x3F);
  }
  // The minimum catches overlong forms: 0xE0 0x80 0xA0 decodes to 0x20, below 0x800, so it does
  // not pass as a space.
  if (v < minimo || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return malo;
  return {v, largo};
}

std::size_t espacios_al_inicio(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size()) {
    Escalar e = leer_escalar(texto.substr(i));
    if (!es_espacio_unicode(e.valor)) break;
    i += e.largo;
  }
  return i;
}

std::string_view recortar_espacios(std::string_view texto) {
  texto.remove_prefix(espacios_al_inicio(texto));
  // Walk back to the start of each trailing scalar: continuation bytes are 10xxxxxx.
  while (!texto.empty()) {
    std::size_t inicio = texto.size() - 1;
    while (inicio > 0 && texto.size() - inicio < 4 &&
           (static_cast<std::uint8_t>(texto[inicio]) & 0xC0) == 0x80) {
      --inicio;
    }
    Escalar e = leer_escalar(texto.substr(inicio));
    // The scalar must end exactly where the text does. In 0x20 0x80 the step back reaches the
    // space, whose length 1 falls short of 2, so nothing is cut.
    if (inicio + e.largo != texto.size() || !es_espacio_unicode(e.valor)) break;
    texto.remove_suffix(e.largo);
  }
  return texto;
}

}  // namespace base
