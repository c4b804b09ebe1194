// Reading TOML texts into values, with the TOML reader's error text: positioned errors are
// framed as "TOML parse error at line L, column C", the source line and carets under the fault,
// then the message; the messages of typed reading are those of the site file's records
// ("missing field `x`", "invalid type: …, expected …" …). Only this layer sees toml++.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo_core::lectura {

// A whole document as a table of values.
base::Resultado<modelo::Tabla, std::string> tabla(std::string_view fuente);

// A document whose every value is a text (the interface texts of a language).
base::Resultado<std::map<std::string, std::string, std::less<>>, std::string> textos(std::string_view fuente);

}  // namespace pelmo_core::lectura
