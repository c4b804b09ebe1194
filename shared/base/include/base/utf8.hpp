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

// The text repaired as above, with every control character but tab (and line feed when
// `saltos`) — C0, DEL and C1 — also shown as U+FFFD: for printing to a terminal texts that
// internet clients chose, which could otherwise move the cursor or rewrite what is shown.
std::string utf8_mostrable(std::string_view bytes, bool saltos = false);

}  // namespace base
