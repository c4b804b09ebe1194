// The structural text merge: three versions of a source file are parsed in their language,
// merged as syntax trees, and printed back keeping every untouched byte; each conflict becomes
// a block of whole lines in the marker format of the line merge (a conflict inside a line
// repeats the line's beginning and end in each of the block's sections).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/resultado.hpp"
#include "dorsk_core/parse.hpp"
#include "dorsk_merge/lineas.hpp"
#include "dorsk_merge/nodos.hpp"
#include "dorsk_merge/rotulos.hpp"

namespace dorsk_merge {

struct ResultadoTexto {
  std::string texto;                  // the merged tree; a conflict shows the version it kept
  std::string texto_marcado;          // with every conflict written as a block
  std::vector<Conflicto> conflictos;  // in the order found
};

// A piece of the marked text: text, or the index of a conflict in `conflictos`.
using Segmento = std::variant<std::string, std::size_t>;

// The parse error of the first of base, left and right that yields no tree.
base::Resultado<ResultadoTexto, dorsk_core::parse::ParseError> merge_texto_con_rotulos(
    dorsk_core::parse::Dialect dialecto, std::string_view base, std::string_view izquierda,
    std::string_view derecha, const Rotulos& rotulos = Rotulos::por_defecto());

// The merge the working tree writes for a file named `nombre`: the structural merge when the
// extension names a language and all three versions parse, else the line merge. The count is
// the number of conflicts.
lineas::ResultadoLineas merge_de_archivo(std::string_view nombre, std::string_view base, std::string_view izquierda,
                                         std::string_view derecha, const Rotulos& rotulos = Rotulos::por_defecto());

}  // namespace dorsk_merge
