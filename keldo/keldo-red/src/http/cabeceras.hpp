// Response heads as the connection layer writes them: the Date value, and which fields never
// go out. A field goes out only with a token name (`nombre_valido`) and a value without control
// bytes other than tab (`valor_valido`), so that no value can end its line early or smuggle a
// field in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace keldo_red::servir {

// The current time in the IMF-fixdate form, refreshed once a second per thread.
const std::string& fecha_http();

// The names a response head treats apart, told by length first so that most names need no
// comparison at all.
enum class Campo : uint8_t { Otro, Largo, Fecha, Transferencia, Vivo, Salto };
Campo campo_de(std::string_view nombre);

// Fields that belong to one hop and are never passed on from a handler's response (any case).
inline bool de_salto(Campo c) { return c == Campo::Transferencia || c == Campo::Vivo || c == Campo::Salto; }
inline bool de_salto(std::string_view nombre) { return de_salto(campo_de(nombre)); }

}  // namespace keldo_red::servir
