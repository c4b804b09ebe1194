// The built-in templates that a themed site, a shop and a newsletter get when the site brings
// no template of that name. The cart and newsletter bodies go inside a wrapper: the themed
// one, or a minimal document of their own; "{}" in a wrapper marks where the body goes.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_proyectar::integradas {

extern const std::string_view CABECERA;  // "pelmo-cabecera"
extern const std::string_view PIE;       // "pelmo-pie"
extern const std::string_view ENTRADA;   // a type's entry template
extern const std::string_view LISTADO;   // a type's listing template
extern const std::string_view CARRITO;   // cart body
extern const std::string_view BOLETIN;   // newsletter body
extern const std::string_view ENVOLTURA_TEMA;
extern const std::string_view DOCUMENTO_CARRITO;
extern const std::string_view DOCUMENTO_BOLETIN;

// `envoltura` with its "{}" replaced by `cuerpo`.
std::string envolver(std::string_view envoltura, std::string_view cuerpo);

}  // namespace pelmo_proyectar::integradas
