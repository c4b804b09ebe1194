// The quoted form of a text in debug output: between double quotes, with backslash escapes
// for quotes, backslashes and control characters, so one value always stays on one line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace keldo_core {

inline std::string citar(std::string_view texto) {
  std::string out;
  out.reserve(texto.size() + 2);
  out += '"';
  for (const char c : texto) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          char buf[10];
          std::snprintf(buf, sizeof buf, "\\u{%x}", b);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace keldo_core
