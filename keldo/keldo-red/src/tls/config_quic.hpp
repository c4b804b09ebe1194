// The QUIC TLS settings of a TLS listener, for the HTTP/3 endpoint: GnuTLS credentials whose
// certificate choice asks the same certificate set as TCP, TLS 1.3 only, ALPN "h3" only, no
// early data. The endpoint calls `preparar` on every new server session (before handing it to
// the QUIC library's crypto helper). Keys handed to a handshake stay alive as long as this.
#pragma once

#include <gnutls/gnutls.h>

#include <mutex>
#include <vector>

#include "keldo_red/escucha.hpp"
#include "keldo_red/tls.hpp"

namespace keldo_red::escucha {

struct ConfigQuic {
  explicit ConfigQuic(std::shared_ptr<const tls::Certificados> certificados);
  ~ConfigQuic();
  ConfigQuic(const ConfigQuic&) = delete;
  ConfigQuic& operator=(const ConfigQuic&) = delete;

  // A GnuTLS error code; 0 when the session is ready for its handshake.
  int preparar(gnutls_session_t sesion) const;

  tls::Resolvedor resolvedor;
  gnutls_certificate_credentials_t credenciales = nullptr;
  gnutls_priority_t prioridad = nullptr;

  // For the retrieve callback: keeps `clave` alive for the handshakes that got it.
  void retener(const tls::Clave& clave) const;

 private:
  mutable std::mutex m_;
  mutable std::vector<tls::Clave> entregadas_;
};

}  // namespace keldo_red::escucha
