// Request paths in their one canonical form. `normalizar` decodes percent escapes once,
// collapses "//", "." and ".." and refuses every path that could be read two ways (an escaped
// slash or backslash, a NUL, a climb above the root, bytes that are not UTF-8); routes, match
// conditions, file lookups and redirect tables all compare against its result. `codificar`
// is the way back to URL form, for redirects, listing links and upstream targets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace keldo_core::normal {

// Why a path is refused; the walk answers each with 400.
enum class RutaMala : uint8_t { NoAbsoluta, EscapeRoto, Nulo, BarraEscondida, NoUtf8, SubeDeMas };

// The Spanish text the walk writes into its trace ("'..' sale de la raíz").
std::string mensaje(RutaMala r);
// The variant name ("SubeDeMas").
std::string depuracion(RutaMala r);

// `ruta` is the path alone, without the query. The result begins with "/", has no empty, "."
// or ".." segment and ends with "/" only when the input closed in a directory form. The first
// problem met, from the left, is the one reported.
base::Resultado<std::string, RutaMala> normalizar(std::string_view ruta);

// Whether `ruta` is already what `normalizar` gives for its `codificar` form (so neither needs
// running): absolute, no empty, "." or ".." segment but a closing one, no NUL or backslash, UTF-8.
bool es_normal(std::string_view ruta);

// Letters, digits and !$&'()*+,-./:;=@_~ stay; every other byte becomes "%XX" (upper case).
std::string codificar(std::string_view ruta);

}  // namespace keldo_core::normal
