/*
 * Maps an error's kind to exit status and stream: requested help or version gives 0 and standard
 * output, other kinds 2.
 */
#include "foreign_cli/error.hpp"

namespace foreign_cli {

int ErrorUso::estado_salida() const {
  return tipo == TipoError::AyudaPedida || tipo == TipoError::VersionPedida ? 0 : 2;
}

bool ErrorUso::a_salida_estandar() const { return estado_salida() == 0; }

const std::string& mensaje(const ErrorUso& e) { return e.texto; }

}  // namespace foreign_cli
