/*
 * Loads the configuration through `keldo_core`'s loader and returns its result unchanged.
 */
#include "keldo_cli/control.hpp"
#include "keldo_core/carga.hpp"

namespace keldo::control {

base::Resultado<keldo_core::modelo::Config, std::string> leer_config(const Ruta& ruta) {
  return keldo_core::carga::cargar(ruta);
}

}  // namespace keldo::control
