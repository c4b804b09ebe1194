// The commands that ask about a server: `explain` (what the route walk decides for a URL,
// from the configuration file or, with `--live`, from the running server) and `ctl status`,
// `ctl reload` (one request over the control socket, the reply printed readably).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_cli/cli.hpp"
#include "keldo_cli/control.hpp"

namespace keldo {

base::Resultado<void, std::string> explicar(const Explain& cmd, std::ostream& out);
base::Resultado<void, std::string> controlar(const Ctl& cmd, std::ostream& out);

// "Nombre: valor" → (name, value), both trimmed of Unicode white space; texts without ":"
// are dropped.
control::Pares pares_de_cabeceras(const std::vector<std::string>& textos);

// Readable JSON: two spaces per level, members in name order, one line end after.
void imprimir(const nlohmann::json& valor, std::ostream& out);
void imprimir(const nlohmann::json& valor);

}  // namespace keldo
