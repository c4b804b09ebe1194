// The quoted form of a text in debug output: between double quotes, with backslash escapes
// for quotes, backslashes and control characters, so one value always stays on one line.
#pragma once

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace keldo_core {

inline std::string citar(std::string_view texto) {
  static constexpr std::pair<char, std::string_view> kCortos[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"},
                                                                  {'\r', "\\r"}, {'\t', "\\t"},  {'\0', "\\0"}};
  std::string out;
  out.reserve(texto.size() + 2);
  out += '"';
  for (const char c : texto) {
    const auto corto =
        std::find_if(std::begin(kCortos), std::end(kCortos), [c](const auto& p) { return p.first == c; });
    const auto b = static_cast<unsigned char>(c);
    if (corto != std::end(kCortos)) {
      out += corto->second;
    } else if (b < 0x20 || b == 0x7F) {
      char buf[10];
      std::snprintf(buf, sizeof buf, "\\u{%x}", b);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace keldo_core
