// Texts of a record come from the wire and may hold any bytes; logs hold UTF-8 only, so a bad
// byte that starts no valid sequence is written as U+FFFD.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace keldo_red::acceso {

inline constexpr std::string_view kReemplazo = "\xEF\xBF\xBD";

// Writes `texto` at `p` with every bad sequence replaced and returns the end. ASCII bytes for
// which `especial` holds go through `escapar` (which writes at its pointer and returns the
// end); runs of other bytes are copied whole. Room needed: 3 bytes per byte of `texto`, or
// what `escapar` writes for one byte if that is more.
template <class Especial, class Escapar>
char* copiar_utf8(char* p, std::string_view texto, Especial&& especial, Escapar&& escapar) {
  const auto* b = reinterpret_cast<const unsigned char*>(texto.data());
  const std::size_t n = texto.size();
  std::size_t i = 0, tramo = 0;
  auto volcar = [&] { p = std::copy(texto.begin() + tramo, texto.begin() + i, p); };
  while (i < n) {
    if (b[i] < 0x80) {
      if (especial(static_cast<char>(b[i]))) {
        volcar();
        p = escapar(static_cast<char>(b[i]), p);
        tramo = ++i;
      } else {
        ++i;
      }
      continue;
    }
    const std::size_t largo = base::largo_utf8(texto.substr(i));
    if (largo == 0) {
      volcar();
      std::memcpy(p, kReemplazo.data(), kReemplazo.size());
      p += kReemplazo.size();
      tramo = ++i;
    } else {
      i += largo;
    }
  }
  volcar();
  return p;
}

inline std::string utf8_limpio(std::string_view texto) {
  std::string salida(texto.size() * kReemplazo.size(), '\0');
  char* fin = copiar_utf8(salida.data(), texto, [](char) { return false; }, [](char, char* p) { return p; });
  salida.resize(static_cast<std::size_t>(fin - salida.data()));
  return salida;
}

}  // namespace keldo_red::acceso
