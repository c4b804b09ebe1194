// Where the library's warnings go. Each warning has the target "lokia-localize", a message
// and one named field holding the list of errors. By default they are written to stderr;
// a program routes them into its own log with `set_diagnostico`. The sink is never called
// with the state's lock held, so it may look messages up itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lokia_localize {

struct Aviso {
  std::string mensaje;             // e.g. "override de 'es-PE' no parsea — se omite"
  std::string campo;               // the field's name: "errors", "errs" or "e"
  std::vector<std::string> errores;
};

using Diagnostico = std::function<void(const Aviso&)>;

// Replaces the sink (an empty function silences the warnings); returns the previous one.
Diagnostico set_diagnostico(Diagnostico sink);

}  // namespace lokia_localize
