// ASCII notions the image step uses on pages and stylesheets.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_publicar::imagenes {

// Tab, line feed, form feed, carriage return or space.
inline bool es_blanco(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

inline std::string minusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

inline bool iguales_sin_caso(std::string_view a, std::string_view b) {
  return a.size() == b.size() && minusculas(a) == minusculas(b);
}

inline constexpr std::string_view MARCA_IMG = " data-pelmo-srcset";
inline constexpr std::string_view ABRE_CSS = "/*pelmo:v*/";
inline constexpr std::string_view CIERRA_CSS = "/*pelmo:/v*/";

}  // namespace pelmo_publicar::imagenes
