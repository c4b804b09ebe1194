// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

bool utf8_valido(std::string_view texto);

// Length in bytes of the well-formed sequence that begins `texto` (1 for ASCII), or 0 when
// none does (an empty text too).
std::size_t largo_utf8(std::string_view texto);

// The text with each invalid sequence replaced by U+FFFD, for showing bytes that should
// have been text.
std::string utf8_reparado(std::string_view bytes);

}  // namespace base
