// The TCP side of JA4: `leer_hola` reads a connection's first TLS record ahead of the TLS
// library (at most 5 + 18432 bytes, most often in one read) and fingerprints it; a `Rebobinado`
// then holds the connection with the bytes read, and the TLS stream made from it hands those
// bytes to the library before anything more from the socket, so nothing is lost or sent.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "http/flujo.hpp"

namespace keldo_red::ja4 {

struct Hola {
  base::Bytes leido;  // the record header and, for a handshake record, its payload; maybe more
  std::optional<std::string> huella;
  bool agotado = false;  // the last read left the socket empty: fewer bytes came than it had room for

  // The payload of the first record when it is a handshake record read whole; else empty.
  std::span<const uint8_t> mensaje() const;
};

// Fails with the stream's error (end of stream included) when the header or the announced
// handshake payload does not arrive whole. Another content type, or a record of 18433 bytes or
// more, stops after the header with no fingerprint.
boost::asio::awaitable<base::Resultado<Hola, escucha::ErrorAsio>> leer_hola(escucha::Flujo& tcp);

// A TCP connection and the bytes already read from it, to be read first.
struct Rebobinado {
  std::unique_ptr<escucha::FlujoTcp> tcp;
  base::Bytes leido;
  bool agotado = false;  // as `Hola::agotado`
};

}  // namespace keldo_red::ja4
