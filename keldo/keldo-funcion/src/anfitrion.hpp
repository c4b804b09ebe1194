// The host module "keldo": the functions a call may import, linked only as its grants allow,
// working on the call's state `Datos` and the calling instance's memory. No host function
// traps; every refusal is a return code.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_funcion/funciones.hpp"
#include "motor.hpp"

namespace keldo_funcion {

// One call's host state.
struct Datos {
  const keldo_core::modelo::Capacidades* capacidades = nullptr;
  std::vector<std::string> registro;
  std::optional<base::Bytes> pendiente;  // the reply of the last successful `pedir`
  std::shared_ptr<Tienda> tienda;        // with `store`
  std::map<std::string, std::string> secretos;
  const keldo_red::disco::Arboles* arboles = nullptr;
  Red* red = nullptr;
  Sentido* sentido = nullptr;
  uint32_t pedidos = 0;
  uint32_t hashes = 0;
};

// The host functions the grants link, in their linking order. They keep a reference to `datos`.
std::vector<motor::Anfitriona> enlazar(Datos& datos);

}  // namespace keldo_funcion
