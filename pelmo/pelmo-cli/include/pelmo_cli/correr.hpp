// Runs the verb of a parsed command line. Success, or one message already in the user's
// language; `main` prints it after "pelmo: " and exits with 1.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_cli/cli.hpp"

namespace pelmo {

base::Resultado<void, std::string> correr(Cli cli);

// A catalog message in the current locale with named text arguments.
std::string ta(std::string_view id, const std::vector<std::pair<std::string_view, std::string_view>>& args = {});

}  // namespace pelmo
