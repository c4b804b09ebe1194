// Strict UTF-8 validation (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
#pragma once

#include <string_view>

namespace base {

bool utf8_valido(std::string_view texto);

}  // namespace base
