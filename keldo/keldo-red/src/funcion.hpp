// The `Function` branch of a decision: the body gathered whole within `max_body_bytes` and the
// body deadlines, the request record built, the runtime asked, its reply made a response.
#pragma once

#include <string_view>

#include "keldo_core/respuesta.hpp"
#include "keldo_red/servir.hpp"

namespace keldo_red::servir {

void funcion(const keldo_core::marcha::respuesta::Funcion& accion, Solicitud& solicitud,
             const keldo_core::marcha::Decision& decision, const estado::Estado& estado, std::string_view host,
             const Ip& cliente, Listo listo);

// A module's reply as sent: its status when within 100–999, else 500; each header set over an
// earlier one of its name, a pair with an invalid name or a control byte in its value skipped.
Respuesta de_funcion(keldo_core::funcion::RespuestaFuncion respuesta);

}  // namespace keldo_red::servir
