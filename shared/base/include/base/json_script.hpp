// JSON placed inside an HTML `<script>` element. The element's text ends at the first
// "</script" and changes state at "<!--", whatever JSON quoting surrounds them, so every "<"
// is written as \u003c, which any JSON reader takes back as the same character.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `json` (a JSON text or a string literal of one) with each "<" written as \u003c.
std::string json_en_script(std::string_view json);

}  // namespace base
