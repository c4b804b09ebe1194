// What a listener hands its connections to. An `Aceptador` turns an accepted TCP stream into
// the connection stream (itself for plain listeners, a TLS stream for TLS ones) and reports
// what the handshake taught. One acceptor is shared by a listener, its connections and the
// server start, from any thread.
//
// `Io` is an owned, movable-between-threads byte stream. Its operations are the library's own
// (src/flujo.hpp), so that the runtime's types stay out of this header; every kind of stream
// (plain TCP, TLS) is implemented inside the library.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/resultado.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::escucha {

class Io {
 public:
  virtual ~Io() = default;
};

// The connection stream and, on TLS listeners, the handshake's facts.
struct Aceptado {
  std::unique_ptr<Io> io;
  std::optional<servir::InfoTls> tls;
};

// The QUIC server settings of a TLS acceptor; opaque here.
struct ConfigQuic;

class Aceptador {
 public:
  using Listo = std::function<void(base::Resultado<Aceptado, std::error_code>)>;
  virtual ~Aceptador() = default;
  // Takes the accepted TCP stream; calls `listo` once, on any thread.
  virtual void aceptar(std::unique_ptr<Io> tcp, Listo listo) = 0;
  virtual std::shared_ptr<const ConfigQuic> quic() const { return nullptr; }
};

// The acceptor of plain listeners: the TCP stream itself, at once, never failing.
class EnClaro final : public Aceptador {
 public:
  void aceptar(std::unique_ptr<Io> tcp, Listo listo) override { listo(Aceptado{std::move(tcp), std::nullopt}); }
};

}  // namespace keldo_red::escucha
