// Reading a request's arguments: a text member that is missing or not a string is `si_falta`;
// the kinds that use the tree store are answered by `atender_almacen`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "keldo_arbol/almacen.hpp"

namespace keldo::control {

std::string texto_de(const nlohmann::json& pedido, const char* clave, std::string_view si_falta = "");

inline nlohmann::json error(std::string texto) { return {{"error", std::move(texto)}}; }

// Whether `tipo` names a request on the tree store.
bool es_de_almacen(std::string_view tipo);
nlohmann::json atender_almacen(keldo_arbol::almacen::Almacen& almacen, std::string_view tipo,
                               const nlohmann::json& pedido);

}  // namespace keldo::control
