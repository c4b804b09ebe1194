// The TLS stream a TCP connection becomes after its handshake. OpenSSL reads and writes the
// socket itself (after the bytes already read for the fingerprint, which it takes from memory),
// non-blocking, and the stream waits for the socket's readiness when it asks to: one system
// call per record or fewer. What the handshake writes is held until the next read of the
// socket or the first answer (tls/salida_socket.hpp), so the session ticket that ends it leaves
// with that answer, and the closing alert leaves with the FIN. An idle connection holds its SSL
// object and nothing else (SSL_MODE_RELEASE_BUFFERS). Where the kernel offers TLS, the library
// hands it the keys, writes go through a plain socket BIO, and files go out with `sendfile` too.
// One read and one write may be in flight at once; completions run on the stream's executor,
// never inside the call that starts them. The stream must be used on its executor's thread.
#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "http/flujo.hpp"
#include "ja4/rebobinado.hpp"

namespace keldo_red::tls {

class FlujoTls final : public escucha::Flujo {
 public:
  // Takes `ssl`; `dueno` stays alive as long as the stream (the settings `ssl` was made from).
  FlujoTls(ja4::Rebobinado abajo, SSL* ssl, std::shared_ptr<const void> dueno);
  ~FlujoTls() override;

  using AlTerminar = escucha::asio::any_completion_handler<void(escucha::ErrorAsio)>;
  // The server side of the handshake.
  void saludar(AlTerminar listo);
  SSL* ssl() const;

  executor_type get_executor() override;
  void leer(escucha::asio::mutable_buffer destino, escucha::AlTransferir listo) override;
  // The request that came with the handshake's last flight, most often: it sits in the library.
  std::size_t leer_ya(escucha::asio::mutable_buffer destino) override;
  void escribir(const escucha::Buferes& origen, escucha::AlTransferir listo) override;
  std::size_t escribir_ya(const escucha::Buferes& origen) override;
  bool envia_archivos() const override;
  void enviar_archivo(int fd, uint64_t desde, std::size_t cuenta, escucha::AlTransferir listo) override;
  void cerrar_escritura() override;
  void cancelar() override;
  void cerrar() override;

  struct Estado;

 private:
  std::shared_ptr<Estado> e_;  // shared with the operations in flight
};

}  // namespace keldo_red::tls
