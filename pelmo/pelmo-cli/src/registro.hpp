// Which install record entries the removal acts on: only those naming what the installer
// makes, so an edited or foreign record cannot point it at anything else of the machine.
#pragma once

#include "pelmo_cli/servidor.hpp"

namespace pelmo::servidor {

bool del_instalador(const Hecho::Entrada& entrada);

}  // namespace pelmo::servidor
