// Help and usage texts of a command, laid out from its definition.
#pragma once

#include <string>

#include "foreign_cli/comando.hpp"

namespace foreign_cli {

// `ruta` is the command's full name as shown ("pelmo build").
std::string linea_uso(const Comando& cmd, const std::string& ruta);
std::string texto_ayuda(const Comando& cmd, const std::string& ruta);

// How an argument is named in messages: "--out <OUT>", "--drafts", "[DIR]", "<URL>".
std::string nombre_en_mensajes(const Arg& a);

}  // namespace foreign_cli
