// The in-process entry point of request serving: what the connection layer calls once per
// request (HTTP/1.1) or stream (HTTP/2, HTTP/3), and what tests and benchmarks call without
// sockets.
//
//   servir::atender(std::move(solicitud), conexion, estado, [](servir::Respuesta r) { ... });
//
// `listo` is called exactly once with the response: on the caller's thread before `atender`
// returns when nothing had to wait (most files), or later from a pool thread (compression on
// the fly, directory listings). The caller moves the response back to its own executor; the
// body may be polled from any thread, one at a time (see cuerpo.hpp). The request's body is
// owned from here on. `estado` is not held once `atender` returns, `conexion` only until
// `listo` has run; `listo` must not hold the last reference to the state's `Comun` either,
// since it may run on that `Comun`'s pool. The `Comun` (its pool) must outlive every response
// body, which reads on that pool.
//
// Today's path: the route walk over `estado.config` with a `MundoDisco` over the state's
// trees, then the decision executed: files, listings and tree files (GET and HEAD, else 405),
// redirects, fixed answers, 404/421/400; the decision's response header rules when a route
// answered; Server "keldo"; Alt-Svc on TLS listeners that offer HTTP/3. Kinds whose executors
// arrive later (proxy, FastCGI, functions, challenges) answer 501.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "keldo_core/marcha.hpp"
#include "keldo_red/estado.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::servir {

using Listo = std::function<void(Respuesta)>;

void atender(Solicitud solicitud, std::shared_ptr<const Conexion> conexion, std::shared_ptr<const estado::Estado> estado,
             Listo listo);

// Executes a walk's decision; `mundo` is the one the walk used (it keeps what it opened).
void ejecutar(Solicitud& solicitud, const keldo_core::marcha::Decision& decision, disco::MundoDisco& mundo,
              const estado::Estado& estado, Listo listo);

// A status with no headers and an empty body.
Respuesta simple(uint16_t estado);
// 405 with Allow `permitidos`.
Respuesta metodo_no(std::string_view permitidos);
// GET or HEAD.
bool de_lectura(std::string_view metodo);

// The host a request names: its authority, else a readable first Host value, else the TLS
// server name, else empty.
std::string host_de(const Solicitud& solicitud, const Conexion& conexion);

}  // namespace keldo_red::servir
