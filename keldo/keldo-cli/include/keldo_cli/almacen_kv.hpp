// `kv`: the entries of one function module's key-value store ("{module}.kv" in the functions
// folder), as tab-separated lines or, for the entries whose value is a JSON object, as CSV with
// the usual form columns first.
#pragma once

#include <ostream>
#include <string>

#include "base/resultado.hpp"
#include "keldo_cli/cli.hpp"

namespace keldo {

base::Resultado<void, std::string> listar_kv(const Kv& cmd, std::ostream& out);

}  // namespace keldo
