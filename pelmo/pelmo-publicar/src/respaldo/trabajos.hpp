// The restore's work folders beside their targets, and those that a dead restore left.
#pragma once

#include "base/descriptor.hpp"
#include "pelmo_publicar/respaldo.hpp"

namespace pelmo_publicar::respaldo {

// The work folder `trabajo` opened and locked for as long as the descriptor lives.
base::Descriptor bloquear_trabajo(const Ruta& trabajo);

// Removes from `carpeta` the restore work folders (".NAME.restaurando-XXXXXX", the user's own)
// whose lock is free and that have not changed for a minute. Never fails: what cannot be
// looked at or removed stays.
void quitar_trabajos_abandonados(const Ruta& carpeta);

}  // namespace pelmo_publicar::respaldo
