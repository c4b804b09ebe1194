// The users page's shared texts and rules.
#pragma once

#include <string>
#include <string_view>

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::usuarios {

// `pelmo-users-short-password` with n = 10, in the request's language.
std::string clave_corta(const Pedido& pedido);

// 1 to 40 bytes of a-z, 0-9, ".", "-" and "_": the add form's pattern.
bool nombre_valido(std::string_view nombre);

}  // namespace pelmo_panel::usuarios
