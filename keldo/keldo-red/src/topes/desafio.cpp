/*
 * Fills a new Llave's bytes with random data on construction.
 */
#include "keldo_red/desafio.hpp"

#include "base/aleatorio.hpp"

namespace keldo_red::desafio {

Llave::Llave() { base::llenar_aleatorio(bytes); }

}  // namespace keldo_red::desafio
