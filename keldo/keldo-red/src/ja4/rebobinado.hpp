// The TCP side of JA4: `leer_hola` reads a connection's first TLS record ahead of the TLS
// library (exact reads, at most 5 + 18432 bytes) and fingerprints it; `Rebobinado` then hands
// those same bytes to the library before anything more from the socket, so nothing is lost,
// copied twice or sent by the peek.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "http/flujo.hpp"

namespace keldo_red::ja4 {

struct Hola {
  base::Bytes leido;  // the record header and, for a handshake record, its payload
  std::optional<std::string> huella;
};

// Fails with the stream's error (end of stream included) when the header or the announced
// handshake payload does not arrive whole. Another content type, or a record of 18433 bytes or
// more, stops after the header with no fingerprint.
boost::asio::awaitable<base::Resultado<Hola, escucha::ErrorAsio>> leer_hola(escucha::Flujo& tcp);

// Reads the buffered bytes first, then the stream; writes, shutdowns and cancels go straight
// to the stream.
class Rebobinado final : public escucha::Flujo {
 public:
  Rebobinado(std::unique_ptr<escucha::Flujo> tcp, base::Bytes leido) : tcp_(std::move(tcp)), buf_(std::move(leido)) {}
  // What a TLS stream layered on top asks of its lower layer.
  using lowest_layer_type = Rebobinado;
  lowest_layer_type& lowest_layer() { return *this; }
  executor_type get_executor() override { return tcp_->get_executor(); }
  void leer(escucha::asio::mutable_buffer destino, escucha::AlTransferir listo) override;
  void escribir(const escucha::Buferes& origen, escucha::AlTransferir listo) override {
    tcp_->escribir(origen, std::move(listo));
  }
  void cerrar_escritura() override { tcp_->cerrar_escritura(); }
  void cancelar() override { tcp_->cancelar(); }
  void cerrar() override { tcp_->cerrar(); }

 private:
  std::unique_ptr<escucha::Flujo> tcp_;
  base::Bytes buf_;
  size_t pos_ = 0;
};

}  // namespace keldo_red::ja4
