// The sign-in page and its form.
#pragma once

#include <optional>
#include <string>

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::auth {

Respuesta login(Panel& panel, const Pedido& pedido, const std::optional<std::string>& pre);

}  // namespace pelmo_panel::auth
