// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <string>
#include <string_view>

namespace base {

bool utf8_valido(std::string_view texto);

// The text with each invalid sequence replaced by U+FFFD, for showing bytes that should
// have been text.
std::string utf8_reparado(std::string_view bytes);

}  // namespace base
