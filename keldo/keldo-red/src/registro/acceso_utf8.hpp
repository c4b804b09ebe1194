// Texts of a record come from the wire and may hold any bytes; logs hold UTF-8 only, so a bad
// byte that starts no valid sequence is written as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace keldo_red::acceso {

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
    const std::size_t largo = base::largo_utf8(texto.substr(i));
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
