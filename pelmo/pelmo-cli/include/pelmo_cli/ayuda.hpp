// pelmo's help comes from the message catalog: after the parser has finished the definition,
// `en` walks the whole tree once and puts catalog texts, localized notes and headings in place
// of the definition's own, in the given locale.
#pragma once

#include <string>
#include <vector>

#include "foreign_cli/comando.hpp"

namespace pelmo::ayuda {

// The description key of the command at `ruta` (verb names below the root).
std::string clave_cmd(const std::vector<std::string>& ruta);

// Relabels `cmd` and everything below it; `ruta` is extended and restored while descending.
foreign_cli::Comando en(foreign_cli::Comando cmd, std::vector<std::string>& ruta, const std::string& locale);

}  // namespace pelmo::ayuda
