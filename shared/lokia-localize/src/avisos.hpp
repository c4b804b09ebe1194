// Sends a warning to the sink chosen with `set_diagnostico`. Never call it with the state's
// lock held: the sink is the program's code.
#pragma once

#include "lokia_localize/diagnostico.hpp"

namespace lokia_localize {

void avisar(const Aviso& aviso);

}  // namespace lokia_localize
