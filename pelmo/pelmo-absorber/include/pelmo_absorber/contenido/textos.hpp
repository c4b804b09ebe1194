// What a WordPress item's texts become in a content site: the slug of a free text (tag
// addresses), the file key of an entry, and the one-line plain text of an HTML fragment
// (excerpts, product summaries). Pure functions; nothing fails.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_absorber::contenido {

// Full Unicode lower case; "a"-"z", "0"-"9" kept, the common Latin accents folded to their
// letter (à, é, ñ, ö, ü...), anything else one "-" between words. Never starts or ends with
// "-"; empty when nothing is kept.
std::string slug_pelmo(std::string_view texto);

// ASCII letters lower-cased, digits, "-" and "_" kept, every other character one "-" (runs
// are not merged), "-" trimmed at both ends; "inicio" when nothing is left.
std::string clave_de(std::string_view texto);

// Tags stripped ("<" and ">" never kept), white space collapsed to one space and trimmed, the
// common references decoded, and WordPress's "[&hellip;]" endings as "…".
std::string plano(std::string_view html);

}  // namespace pelmo_absorber::contenido
