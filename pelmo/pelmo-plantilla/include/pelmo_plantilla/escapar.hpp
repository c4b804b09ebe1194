// The two escapings of the template language. Both append to `salida` and work on bytes:
// every character they change is ASCII, so UTF-8 text passes through untouched.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_plantilla {

// For HTML text and attribute values: `"` `&` `'` `<` `>` become entities.
void escapar(std::string_view texto, std::string& salida);

// For the inside of a JSON string in a script (no quotes added): backslash escapes for the
// quote, the backslash and the control characters, and `</` written `<\/` so that a value
// can never close its script element.
void escapar_js(std::string_view texto, std::string& salida);

}  // namespace pelmo_plantilla
