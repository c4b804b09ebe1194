// Pieces of a mirror site's output that do not depend on the crawl: keldo's site block, the
// forms script and the element that loads it, TOML strings, short path segments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmo_absorber {

// A path segment of at most 150 bytes as it is; a longer one as its first 40 characters
// (stopping at a "%"), "-h", 16 hex digits of its BLAKE3 and its extension (a short one
// without "%"), so that it fits file systems and still tells long names apart.
std::string tramo_corto(std::string_view segmento);

// A path the site sent (percent-encoded, with an optional "?query") as the one literal text
// keldo compares a request with: the path in its canonical form, the query as sent. None when
// it has no canonical form or would not read back as that single text: a control character,
// invalid UTF-8, or "*" (the only wildcard of a route pattern, which has no escape).
std::optional<std::string> ruta_literal(std::string_view ruta);

// The site block for keldo's configuration (eight spaces in, ending "),\n"): one 301 route per
// (from, to) pair in order, the forms route when `formularios`, then the tree with gzip and
// zstd. Every value is written as a quoted string of the notation, so whatever it holds it
// reads back as that same text and never as more configuration; a source without a
// `ruta_literal` gets no route.
std::string bloque_keldo(std::string_view sitio, std::string_view arbol, bool formularios,
                         const std::vector<std::pair<std::string, std::string>>& redirecciones);

// The forms script that absorbed pages load from "/pelmo-forms.js" (the projection's own).
std::string_view script_de_formularios();

// The page with `<script src="ADDRESS" defer></script>` before its last "</body>" (any case), or
// at its end; unchanged, byte for byte, when it already names `direccion` anywhere.
std::string con_script_de_formularios(std::string_view html, std::string_view direccion);

// A text for a TOML basic string (without the quotes): backslash and double quote escaped, and
// control characters as TOML escapes, which a basic string cannot hold raw.
std::string escapar_toml(std::string_view texto);

}  // namespace pelmo_absorber
