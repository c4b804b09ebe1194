// The Unicode White_Space property over UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

namespace pelmo_core::unicode {

// The byte length of the White_Space character at `i`, or 0 when there is none there.
std::size_t blanco_en(std::string_view s, std::size_t i);
// Whether the text is made only of White_Space (the empty text too).
bool solo_blancos(std::string_view s);
// The text without the White_Space at either end.
std::string_view recortar(std::string_view s);

}  // namespace pelmo_core::unicode
