// Unicode white space (the White_Space property) over UTF-8 text: the one notion of "space"
// that readers trimming or splitting human-written text share. Bytes that are not valid
// UTF-8 are never white space and are stepped over one at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

bool es_espacio_unicode(char32_t c);

// The scalar value that begins `texto` (not empty) and its length in bytes; an invalid or
// truncated sequence reads as U+FFFD of length 1.
struct Escalar {
  char32_t valor;
  std::size_t largo;
};
Escalar leer_escalar(std::string_view texto);

// Length in bytes of the white-space run that begins `texto` (0 when none).
std::size_t espacios_al_inicio(std::string_view texto);

// `texto` without its leading and trailing white space.
std::string_view recortar_espacios(std::string_view texto);

// Whether `texto` is white space throughout (the empty text too).
inline bool solo_espacios(std::string_view texto) { return espacios_al_inicio(texto) == texto.size(); }

}  // namespace base
