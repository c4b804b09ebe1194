// Runs the verb of a parsed command line: its fact lines go to standard output and site
// defects to standard error (through `consola`). Success, or one message already in the
// user's language; start-up prints it after "pelmo: " and exits with 1.
#pragma once

#include <string>

#include "base/resultado.hpp"
#include "pelmo_cli/cli.hpp"

namespace pelmo {

base::Resultado<void, std::string> correr(Cli cli);

}  // namespace pelmo
