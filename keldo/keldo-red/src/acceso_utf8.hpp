// Texts of a record come from the wire and may hold any bytes; logs hold UTF-8 only, so a bad
// byte that starts no valid sequence is written as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldo_red::acceso {

// Length of the valid UTF-8 sequence that starts at `p` (non-ASCII lead byte), or 0.
inline std::size_t largo_secuencia(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  std::size_t largo;
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    largo = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    largo = 3;
    if (b == 0xE0) min2 = 0xA0;
    if (b == 0xED) max2 = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    largo = 4;
    if (b == 0xF0) min2 = 0x90;
    if (b == 0xF4) max2 = 0x8F;
  } else {
    return 0;
  }
  if (n < largo || p[1] < min2 || p[1] > max2) return 0;
  for (std::size_t i = 2; i < largo; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return largo;
}

inline constexpr std::string_view kReemplazo = "\xEF\xBF\xBD";

// Appends `texto` with every bad sequence replaced. ASCII bytes for which `especial` holds go
// through `escapar`; runs of other bytes are appended whole.
template <class Especial, class Escapar>
void copiar_utf8(std::string& salida, std::string_view texto, Especial&& especial, Escapar&& escapar) {
  const auto* p = reinterpret_cast<const unsigned char*>(texto.data());
  const std::size_t n = texto.size();
  std::size_t i = 0, tramo = 0;
  auto volcar = [&] { salida.append(texto.data() + tramo, i - tramo); };
  while (i < n) {
    if (p[i] < 0x80) {
      if (especial(static_cast<char>(p[i]))) {
        volcar();
        escapar(static_cast<char>(p[i]), salida);
        tramo = ++i;
      } else {
        ++i;
      }
      continue;
    }
    const std::size_t largo = largo_secuencia(p + i, n - i);
    if (largo == 0) {
      volcar();
      salida += kReemplazo;
      tramo = ++i;
    } else {
      i += largo;
    }
  }
  volcar();
}

inline std::string utf8_limpio(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  copiar_utf8(salida, texto, [](char) { return false; }, [](char, std::string&) {});
  return salida;
}

}  // namespace keldo_red::acceso
