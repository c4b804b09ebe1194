// The lines of a text written by hand: split at line feeds, one carriage return before each
// dropped, no empty last line for a final line feed.
#pragma once

#include <string_view>
#include <vector>

namespace pelmo::servidor {

inline std::vector<std::string_view> lineas(std::string_view texto) {
  std::vector<std::string_view> out;
  while (!texto.empty()) {
    const std::size_t fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    texto = fin == std::string_view::npos ? std::string_view() : texto.substr(fin + 1);
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    out.push_back(linea);
  }
  return out;
}

}  // namespace pelmo::servidor
