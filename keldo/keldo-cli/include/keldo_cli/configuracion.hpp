// The configuration commands that serve nothing: `check` validates a configuration with its
// `sites.d` files, `init` writes the example configuration, `import caddyfile` translates
// another server's configuration. Results go to `out`, problem
// lists to `err`; the failure text is returned for the dispatch to print.
#pragma once

#include <ostream>
#include <string>

#include "base/resultado.hpp"
#include "keldo_cli/cli.hpp"

namespace keldo {

base::Resultado<void, std::string> revisar(const Check& cmd, std::ostream& out, std::ostream& err);
base::Resultado<void, std::string> escribir_ejemplo(const Init& cmd, std::ostream& out);
// The configuration to `out` (or to `--out`, replaced whole), the summary and each item left
// untranslated to `err`; fails after writing when anything was left untranslated.
base::Resultado<void, std::string> importar_caddyfile(const Import& cmd, std::ostream& out, std::ostream& err);

// The example configuration that `init` writes; the configuration reader accepts it.
std::string texto_ejemplo();

}  // namespace keldo
