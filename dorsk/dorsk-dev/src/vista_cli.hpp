// What the commands over a history directory share: its argument and the text of a view's error.
#pragma once

#include <string>

#include "dorsk_vista/error.hpp"
#include "foreign_cli/comando.hpp"

namespace dorsk_dev {

inline foreign_cli::Arg arg_historia() {
  return foreign_cli::Arg::posicional("historia").con_tipo(foreign_cli::Tipo::Ruta).obligatorio().con_ayuda(
      "History directory");
}

inline std::string texto(const dorsk_vista::VistaError& e) { return dorsk_vista::error::mensaje(e); }

}  // namespace dorsk_dev
