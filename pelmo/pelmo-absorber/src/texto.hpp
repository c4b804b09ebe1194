// Small text helpers the absorber's readers share.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_absorber {

inline std::string minusculas_ascii(std::string_view s) {
  std::string t(s);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return t;
}

inline bool empieza_sin_caso(std::string_view s, std::string_view prefijo) {
  if (s.size() < prefijo.size()) return false;
  for (std::size_t i = 0; i < prefijo.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefijo[i]) return false;
  }
  return true;
}

inline bool igual_sin_caso(std::string_view a, std::string_view b) {
  return a.size() == b.size() && empieza_sin_caso(a, b);
}

// Whether a reference (trimmed, lower-cased) is one nobody fetches: an anchor or an address
// of the kinds data:, javascript:, mailto: and tel:.
inline bool referencia_inerte(std::string_view minusculas) {
  for (std::string_view p : {"#", "data:", "javascript:", "mailto:", "tel:"})
    if (minusculas.starts_with(p)) return true;
  return false;
}

}  // namespace pelmo_absorber
