// Small text helpers the mirror's files share.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace pelmo_espejo {

// Whether `n` is one of the names of a table.
inline bool en(std::span<const std::string_view> tabla, std::string_view n) {
  return std::find(tabla.begin(), tabla.end(), n) != tabla.end();
}

inline std::string minusculas_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Blanks as URL and candidate lists count them (ASCII white space).
inline bool es_blanco_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view recortar_ascii(std::string_view s) {
  while (!s.empty() && es_blanco_ascii(s.front())) s.remove_prefix(1);
  while (!s.empty() && es_blanco_ascii(s.back())) s.remove_suffix(1);
  return s;
}

namespace dom {
// The URL without white space and controls, ASCII lower-cased: its scheme as a browser reads it.
std::string url_limpia(std::string_view url);
}  // namespace dom

}  // namespace pelmo_espejo
