// Every occurrence of a marker in a text replaced, left to right (a replacement is not
// searched again).
#pragma once

#include <string>
#include <string_view>

namespace pelmo_core {

inline std::string reemplazar_todo(std::string texto, std::string_view marca, std::string_view por) {
  for (std::size_t p = 0; (p = texto.find(marca, p)) != std::string::npos; p += por.size())
    texto.replace(p, marca.size(), por);
  return texto;
}

}  // namespace pelmo_core
