#include "pelmo_panel/pedidos.hpp"

namespace pelmo_panel::pedidos {

Cartero::~Cartero() = default;

}  // namespace pelmo_panel::pedidos
