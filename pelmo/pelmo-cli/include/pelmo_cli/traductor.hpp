// The `--translator` step of `pelmo panel`: "kind" or "kind:model" becomes the panel's
// translator, a label ("anthropic/claude-sonnet-4-6") and a shared chat client whose key comes
// from the environment. The mock is refused: it copies, it does not translate.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "pelmo_panel/traducir.hpp"

namespace pelmo::traductor {

using pelmo_panel::traducir::Traductor;

// The error is the message to show, in the current locale where it is ours.
base::Resultado<Traductor, std::string> preparar(std::string_view texto);

}  // namespace pelmo::traductor
