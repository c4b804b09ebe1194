// The HTTP/3 side of a TLS listener marked `http3`: a QUIC endpoint on a UDP socket bound to
// the TCP listener's actual address, on one event loop. It admits connections by the TCP
// listener's rules (bans, `max_conns_per_ip`, trusted proxies; CONNECTION_REFUSED otherwise),
// takes each connection's JA4 from its Initial packets, and hands every request stream to the
// server's handler with version HTTP/3. On stop it closes every connection with application
// code 0 and "keldo: apagando".
#pragma once

#include <optional>
#include <string>

#include "base/resultado.hpp"
#include "http/oyente.hpp"
#include "keldo_core/modelo.hpp"

namespace keldo_red::quic {

struct Transporte {
  std::optional<uint64_t> inactividad_ms;  // none: the QUIC library's default
  uint64_t corrientes = 1;                 // concurrent request streams per connection
};

Transporte transporte(const keldo_core::modelo::Limites& limites);

// Binds and starts the endpoint on `bucle`; the failure is the complete start message.
base::Resultado<escucha::Oyente, std::string> atender_quic(boost::asio::io_context& bucle,
                                                          const servir::DireccionSocket& local,
                                                          std::shared_ptr<const escucha::ConfigQuic> tls,
                                                          std::shared_ptr<escucha::Comparte> comparte);

}  // namespace keldo_red::quic
