// The form submissions page and its export.
#pragma once

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::envios {

// The form submissions page, or with `csv` in the query their export; needs `kv_formularios`.
Respuesta envios(Panel& panel, const Pedido& pedido);

}  // namespace pelmo_panel::envios
