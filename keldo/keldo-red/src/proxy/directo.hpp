// One request forwarded over a connection the caller opened itself (the outbound proxy's, to
// the very address it judged): the exchange of `reenviar` without choosing, pooling or failover.
// The request's fields go as the caller left them, with keldo's own framing; the upstream is
// waited for without a limit; the connection is closed after the answer, never reused.
#pragma once

#include <string>

#include "keldo_red/reenviar.hpp"
#include "motor.hpp"

namespace keldo_red::reenviar {

// `objetivo` is the origin-form target sent. `hecho` is called once, from any thread.
void reenviar_por(motor::Socket socket, servir::Solicitud solicitud, std::string objetivo, Hecho hecho);

}  // namespace keldo_red::reenviar
