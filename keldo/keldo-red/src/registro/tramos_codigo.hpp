// The compact binary form of a frame's payload (before compression), both versions.
#pragma once

#include "base/binario.hpp"
#include "keldo_red/tramos.hpp"

namespace keldo_red::tramos {

// `v1`: the old rows without `ja4`. Bytes after the frame are left unread.
base::binario::Res<Tramo> decodificar(base::VistaBytes datos, bool v1);

}  // namespace keldo_red::tramos
