// `pelmo panel`: the panel's configuration from the options (mail sender, translator,
// destination, seed, cookie and forwarding flags), then the panel served on a TCP address or,
// with "unix:{path}", on a unix socket, until the process ends. A `--users` inside `--source`
// is refused: a publish or a mirror of the folder would carry the users file and the keys
// beside it.
#pragma once

#include <string>

#include "base/resultado.hpp"
#include "pelmo_cli/cli.hpp"

namespace pelmo::panel {

// Returns only with the message of what stopped the start.
base::Resultado<void, std::string> correr(const Panel& opciones);

}  // namespace pelmo::panel
