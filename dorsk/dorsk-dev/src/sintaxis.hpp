// `dorsk-dev sintaxis` and `dorsk-dev defs`: source files through the syntax trees and the
// definitions index, their language taken from the file extension.
#pragma once

#include <string>

#include "base/resultado.hpp"
#include "foreign_cli/analizar.hpp"
#include "foreign_cli/comando.hpp"

namespace dorsk_dev {

void definir_sintaxis(foreign_cli::Comando& raiz);

// Prints the faithful rendering of one file; with --comprobar checks every file renders back
// byte for byte and prints "ok N BYTES", or fails naming the first that does not.
base::Resultado<void, std::string> sintaxis(const foreign_cli::Coincidencias& m);
// One line per definition: nombre, publica 0/1, hash, hash_alfa, firma (hex), tab-separated.
base::Resultado<void, std::string> defs(const foreign_cli::Coincidencias& m);

}  // namespace dorsk_dev
