// Response heads as the connection layer writes them: the Date value, and which fields may go
// out at all (a name that is a token; a value without CR, LF or NUL, so that no value can end
// its line early or smuggle a field in).
#pragma once

#include <string>
#include <string_view>

namespace keldo_red::servir {

// The current time in the IMF-fixdate form, refreshed once a second per thread.
const std::string& fecha_http();

bool nombre_valido(std::string_view nombre);
bool valor_seguro(std::string_view valor);

// Fields that belong to one hop and are never passed on from a handler's response.
bool de_salto(std::string_view nombre_minusculas);

std::string minusculas(std::string_view s);

}  // namespace keldo_red::servir
