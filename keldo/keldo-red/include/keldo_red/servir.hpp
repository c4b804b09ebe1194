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
// Before the walk, in this order: the in-flight permit taken without waiting (503, Retry-After
// "1"), the request body put under its deadline and limits, pending ACME HTTP-01 tokens, the
// real client address, the challenge pass cookie (the walk passes over Challenge actions for a
// valid one), pass redemptions under "/.well-known/keldo-pass" (answered even for banned
// addresses), bans (403, Connection "close"), the per-address request rate (429, Retry-After
// "1", and a strike). These early answers carry no Server header and are never logged. The
// permit is held until the response head is ready, not while the body is sent.
//
// Then: the route walk over `estado.config` with a `MundoDisco` over the state's
// trees, then the decision executed: files, listings and tree files (GET and HEAD, else 405),
// redirects, fixed answers, challenge pages, 404/421/400; the decision's response header rules
// when a route answered; Server "keldo"; Alt-Svc on TLS listeners that offer HTTP/3. The reverse
// proxy and FastCGI exchanges run on the upstream runtime (`reenviar`, `fcgi`) and name their
// destination for the log; functions gather the body there too and run on the function runtime
// (`estado::Funciones`; 501 without one). When the decided site names
// a log that the state writes, the response body is counted and, once it has been sent (or
// dropped), one record goes to that log's writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "keldo_core/marcha.hpp"
#include "keldo_red/estado.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::servir {

// Takes the answer by reference to an rvalue: each layer a response passes through moves it no
// further than it must.
using Listo = std::function<void(Respuesta&&)>;
using Ip = keldo_core::red::Ip;

// The caller keeps `conexion` and `estado` for the call; what answers later copies what it keeps
// (the serving state is shared by every loop: a copy per request would pass its count between
// processors).
void atender(Solicitud&& solicitud, const std::shared_ptr<const Conexion>& conexion,
             const std::shared_ptr<const estado::Estado>& estado, Listo listo);

// Executes a walk's decision; `mundo` is the one the walk used (it keeps what it opened).
// `host` is the request's host text (`host_de`); `cliente`, the real client address, is what a
// challenge is bound to.
void ejecutar(Solicitud& solicitud, const keldo_core::marcha::Decision& decision, disco::MundoDisco& mundo,
              const estado::Estado& estado, const Conexion& conexion, std::string_view host, const Ip& cliente,
              Listo listo);

// The client a request speaks for. A peer outside `trusted_proxies` is the client itself. A
// trusted peer's X-Forwarded-For list (every such header, in order) is read from the right:
// the first entry that is not itself a trusted proxy is the client, since entries further
// left are whatever the client chose to send. No usable entry leaves the peer.
Ip cliente_real(const keldo_core::marcha::Pedido& pedido, const estado::Estado& estado);
// A plain request that a trusted proxy received over TLS (its X-Forwarded-Proto is https).
bool detras_de_tls(const Solicitud& solicitud, const Conexion& conexion, const estado::Estado& estado);
// One strike against `ip`; a ban it starts rewrites the ban file on the blocking pool.
void chocar(const estado::Estado& estado, const Ip& ip);

// A status with no headers and an empty body.
Respuesta simple(uint16_t estado);
// The status of a request body that could not be gathered: 408 when the guard cut it for
// arriving too slowly, 413 otherwise (too big, client gone).
uint16_t codigo_de_corte(const std::error_code& error);
// The request's Content-Length, when it declares one that reads as a number.
std::optional<uint64_t> largo_declarado(const Solicitud& solicitud);
// 405 with Allow `permitidos`.
Respuesta metodo_no(std::string_view permitidos);
// GET or HEAD.
bool de_lectura(std::string_view metodo);

// The host a request names: its authority, else a readable first Host value, else the TLS
// server name, else empty.
std::string host_de(const Solicitud& solicitud, const Conexion& conexion);

}  // namespace keldo_red::servir
