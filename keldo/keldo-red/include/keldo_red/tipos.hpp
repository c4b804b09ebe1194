// Media types: the one table that labels files, both when they are served from disk and when
// they are packed into signed trees, so both agree. Only the name is looked at, never the
// contents; the returned texts are static and used verbatim as Content-Type.
#pragma once

#include <span>
#include <string_view>

namespace keldo_red::tipos {

struct Extension {
  std::string_view extension;  // lower case, without the dot
  std::string_view tipo;
};

// Every known extension and its type; anything else is "application/octet-stream".
std::span<const Extension> tabla();

// The type of a file name or path, by its last component: a few well-known extensionless
// names (README, LICENSE, …) are plain text; otherwise the extension after the last dot,
// compared without ASCII case.
std::string_view tipo_de(std::string_view nombre);

// Whether a type (as `tipo_de` gives it) is worth compressing: text, the structured text
// formats, SVG, WebAssembly and the uncompressed font formats.
bool comprimible(std::string_view tipo);

}  // namespace keldo_red::tipos
