// The seam between the connection layer and whoever answers requests. The connection layer
// parses HTTP/1.1 and HTTP/2, hands each request here with its body as a pulled stream, and
// sends whatever response comes back; the handler never sees the protocol.
//
// The connection layer adds Date when missing, frames the body (Content-Length when the body's
// exact size is known or the handler set it, chunked otherwise), drops hop-by-hop fields the
// handler set, and never sends a header whose name is not a token or whose value holds CR, LF
// or NUL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bytes.hpp"
#include "keldo_red/conexion.hpp"
#include "keldo_red/cuerpo.hpp"
#include "keldo_red/escucha.hpp"

namespace keldo_red::servir {

enum class Version : uint8_t { http10, http11, http2, http3 };

struct Peticion {
  std::string metodo;
  std::string destino;    // request target as received (HTTP/2: :path)
  std::string autoridad;  // HTTP/2 :authority; empty on HTTP/1
  Version version = Version::http11;
  cuerpo::Cabeceras cabeceras;  // in arrival order; HTTP/2 names in lower case
  cuerpo::Cuerpo cuerpo;        // the request body; its errors are I/O errors
};

struct Respuesta {
  uint16_t estado = 200;
  cuerpo::Cabeceras cabeceras;
  cuerpo::Cuerpo cuerpo;
  // For a 101 to an HTTP/1.1 Upgrade: gets the connection stream once the head is written,
  // with the bytes the client sent past its request head.
  std::function<void(std::unique_ptr<escucha::Io>, base::Bytes)> al_mejorar;
};

// Call once, from any thread.
using Responder = std::function<void(Respuesta)>;

class Manejador {
 public:
  virtual ~Manejador() = default;
  virtual void atender(Peticion peticion, std::shared_ptr<const Conexion> conexion, Responder responder) = 0;
};

}  // namespace keldo_red::servir
