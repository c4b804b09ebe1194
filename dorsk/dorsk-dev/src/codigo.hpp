// The commands of `dorsk-dev` over a file's versions and a range's definitions (H is a history
// directory):
//   historia H PATH [--limite N]   one tab-separated line per version, newest first: commit,
//                                  autor, apodo (or "-"), momento, blob, resumen
//   rango H BASE TIP               "commits N LEVEL", then one line per changed definition:
//                                  "que ruta nombre", plus the old name for Renombrada, the old
//                                  path and any old name for Movida
#pragma once

#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "foreign_cli/analizar.hpp"
#include "foreign_cli/comando.hpp"

namespace dorsk_dev::codigo {

void definir(foreign_cli::Comando& raiz);
bool es_suya(std::string_view orden);
base::Resultado<void, std::string> correr(const std::string& orden, const foreign_cli::Coincidencias& m);

}  // namespace dorsk_dev::codigo
