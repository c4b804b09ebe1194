// Response heads as the connection layer writes them: the Date value, and which fields never
// go out. A field goes out only with a token name (`nombre_valido`) and a value without control
// bytes other than tab (`valor_valido`), so that no value can end its line early or smuggle a
// field in.
#pragma once

#include <string>
#include <string_view>

namespace keldo_red::servir {

// The current time in the IMF-fixdate form, refreshed once a second per thread.
const std::string& fecha_http();

// Fields that belong to one hop and are never passed on from a handler's response (any case).
bool de_salto(std::string_view nombre);

}  // namespace keldo_red::servir
