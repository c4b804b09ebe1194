// The facts of one accepted connection, made once after the handshake and shared read-only by
// every request of the connection.
#pragma once

#include <optional>
#include <string>

#include "keldo_core/red.hpp"

namespace keldo_red::servir {

// What the TLS handshake taught about the client.
struct InfoTls {
  std::optional<std::string> nombre;     // server name sent in the ClientHello
  std::optional<std::string> protocolo;  // ALPN protocol agreed
  std::optional<std::string> ja4;        // fingerprint of the ClientHello
  bool operator==(const InfoTls&) const = default;
};

struct Conexion {
  std::optional<InfoTls> tls;             // none on plain listeners
  keldo_core::red::DireccionSocket remoto;  // an IPv4-mapped peer is stored as IPv4
  keldo_core::red::DireccionSocket local;   // the listener's address; 0.0.0.0:0 when unreadable
  bool h3 = false;                          // the listener also offers HTTP/3
};

}  // namespace keldo_red::servir
