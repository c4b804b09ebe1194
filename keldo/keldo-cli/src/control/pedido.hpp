// Reading a request's arguments: a text member that is missing or not a string is `si_falta`;
// the kinds that use the tree store are answered by `atender_almacen`.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/lote.hpp"

namespace keldo::control {

// The view points into `pedido` (or is `si_falta`): a blob's text is never copied.
std::string_view texto_de(const nlohmann::json& pedido, const char* clave, std::string_view si_falta = "");

// One request line as JSON, or the reader's message. Strings move out of the reader's buffer
// instead of being copied, so a line carrying a blob costs the line and its text once.
base::Resultado<nlohmann::json, std::string> leer_pedido(std::string_view linea);

inline nlohmann::json error(std::string texto) { return {{"error", std::move(texto)}}; }

// Whether `tipo` names a request on the tree store.
bool es_de_almacen(std::string_view tipo);
nlohmann::json atender_almacen(keldo_arbol::almacen::Almacen& almacen, std::string_view tipo,
                               const nlohmann::json& pedido);
// A "blob" request whose bytes go into `lote` rather than straight into the store; a blob the
// store already holds is not written again.
nlohmann::json poner_en_lote(const keldo_arbol::almacen::Almacen& almacen, keldo_arbol::almacen::Lote& lote,
                             const nlohmann::json& pedido);

}  // namespace keldo::control
