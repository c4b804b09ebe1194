// The outbound forward proxy of egress listeners. A listed client (by its address, or by Basic
// proxy credentials) sends either an absolute-form "http://" request, forwarded over a fresh
// connection, or a CONNECT, answered with a TCP tunnel. Each target is resolved once; the
// outbound policy (`keldo_core::salida::decidir_salida`) judges that one address, and the
// connection goes to exactly that address, so a name whose answer changes between lookups can
// never reach a host the policy refused. Every refusal is a plain-text answer; each request
// leaves one record in the log the policy names, a tunnel's when the tunnel ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_core/red.hpp"
#include "keldo_red/mensaje.hpp"
#include "keldo_red/servir.hpp"

namespace keldo_red::estado {
struct Estado;
}

namespace keldo_red::salida {

// Who sent a request.
struct Identificacion {
  enum class Tipo : uint8_t { Cliente, Ninguno, Rechazado };
  Tipo tipo = Tipo::Ninguno;
  std::string nombre;  // the client's, for `Cliente`
  bool operator==(const Identificacion&) const = default;
};

// The first client of `clientes` that `ip` and the Basic credentials of `autorizacion` (a
// Proxy-Authorization value) select; a wrong password for the first client of that user name
// refuses at once. A client with a `user` is checked against its own stored hash. Verifying a
// hash takes up to a second by design: never call this on an event loop with credentials.
Identificacion cliente(std::span<const keldo_core::modelo::Cliente> clientes, const keldo_core::red::Ip& ip,
                       std::optional<std::string_view> autorizacion);

// 407 "hace falta identificarse" with Proxy-Authenticate: Basic realm="keldo".
servir::Respuesta pide_credenciales();

// Where a request asks to go: the host as written (an IPv6 literal keeps its brackets) and the
// port (443 for CONNECT, 80 for http:// when none is given).
struct Objetivo {
  std::string host;
  uint16_t puerto = 0;
  bool operator==(const Objetivo&) const = default;
};
// The target of `solicitud`, or the text of its 400 refusal.
base::Resultado<Objetivo, std::string> objetivo(const servir::Solicitud& solicitud);

// A blocking name lookup: the addresses in the resolver's order, none on failure.
using Resolutor = std::function<std::vector<keldo_core::red::Ip>(const std::string& nombre)>;
Resolutor resolutor_del_sistema();

// The one socket address of a target: a literal as it is (brackets removed), otherwise the
// first address of one lookup; none when the name gives nothing. Blocks for names.
std::optional<keldo_core::red::DireccionSocket> resolver(std::string_view host, uint16_t puerto,
                                                         const Resolutor& resolutor);

// Answers one request of an egress listener from `par` under `estado`; `listo` is called once,
// from any thread. Lookups and password checks run on the blocking pool, at most 8 checks
// waiting at once (503 beyond); a wrong password is a strike against `par` (`servir::chocar`).
// A refusal to a peer that is no client closes its connection. A CONNECT to a further proxy
// carries this process's Via entry, and a request that arrives with it is a 508 (a loop).
// `resolutor` stands in for the system's resolver when given.
void atender(servir::Solicitud solicitud, const servir::DireccionSocket& par,
             std::shared_ptr<const estado::Estado> estado, servir::Listo listo, Resolutor resolutor = {});

}  // namespace keldo_red::salida
