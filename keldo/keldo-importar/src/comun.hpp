// What the translation's files share: reporting an untranslated item, and the measures that
// keep a hostile Caddyfile from growing the result without bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "keldo_importar/traducir.hpp"

namespace keldo_importar {

inline void decir(Contexto& ctx, std::size_t linea, std::string mensaje) {
  ctx.sin_decir.push_back(NoDicho{linea, std::move(mensaje)});
}

// Reports each placeholder of the other server in `texto` that keldo would copy as plain text:
// in a keldo template (`plantilla`) those it does not fill, elsewhere every `{name}`. An
// environment variable `{$NAME}` is never filled: the other server reads it when it loads the
// file, keldo never does.
void marcadores(std::vector<NoDicho>& sin_decir, std::size_t linea, std::string_view texto, bool plantilla = false);

// Elements of a condition: itself and every value and condition it holds.
std::size_t tamano(const Coincide& c);
// Levels of `not` and `all`: 1 for a condition that nests none.
std::size_t profundidad(const Coincide& c);

// Charges `costo` elements to the import; past the bound, reports the item at `linea` and
// returns false, and the caller leaves it out.
bool gastar(Contexto& ctx, std::size_t costo, std::size_t linea);

// A decimal 16-bit number, one leading "+" allowed.
std::optional<uint16_t> leer_u16(std::string_view s);
std::optional<uint64_t> leer_u64(std::string_view s);

}  // namespace keldo_importar
