// The tunnel after a 101: bytes copied both ways between the client's upgraded stream and the
// upstream connection, one 8 KiB buffer per direction. One side ending its sending shuts the
// other side's sending down; an error, or both ways idle for `inactividad` (when given), ends it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/bytes.hpp"
#include "enlace.hpp"
#include "keldo_red/escucha.hpp"

namespace keldo_red::reenviar::tunel {

// `del_cliente` and `del_destino` are bytes each side sent past its head, delivered first.
// `al_cerrar`, when given, is told once, after both connections are closed, the bytes relayed
// both ways together, or 0 when the tunnel ended with an error or never started. The tunnel is
// in `tuneles` (when given) from this call until both connections are closed; once that registry
// has ended, it never starts, and the client's stream is closed before this call returns.
void abrir(std::unique_ptr<escucha::Io> cliente, base::Bytes del_cliente, std::shared_ptr<Enlace> destino,
           base::Bytes del_destino, motor::Hebra hebra, std::optional<motor::Reloj::duration> inactividad,
           std::shared_ptr<Tuneles> tuneles, std::function<void(uint64_t)> al_cerrar = {});

}  // namespace keldo_red::reenviar::tunel
