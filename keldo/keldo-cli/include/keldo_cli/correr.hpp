// Runs one parsed command to its end. Success, or one Spanish failure text with no prefix;
// `main` alone prints it (after "keldo: ") and chooses the exit status.
#pragma once

#include <string>

#include "base/resultado.hpp"
#include "keldo_cli/cli.hpp"

namespace keldo {

base::Resultado<void, std::string> correr(Cmd cmd);

}  // namespace keldo
