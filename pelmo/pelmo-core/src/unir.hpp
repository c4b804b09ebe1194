// Joins texts with a separator, as the option lists of messages show them.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_core {

template <class Textos>
std::string unir(const Textos& partes, std::string_view separador = ", ") {
  std::string out;
  bool primero = true;
  for (const auto& p : partes) {
    if (!primero) out += separador;
    primero = false;
    out += p;
  }
  return out;
}

}  // namespace pelmo_core
