// Texts that the walk puts into a response header or a redirect target come partly from the
// request (filled placeholders, the target as received). A CR, LF or NUL there would split or
// cut the header, so such a text is refused and the request answered with 400.
#pragma once

#include <string_view>

namespace keldo_core::marcha {

inline bool apto_para_cabecera(std::string_view t) {
  return t.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace keldo_core::marcha
