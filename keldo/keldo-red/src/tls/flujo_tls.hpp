// The TLS stream a TCP connection becomes after its handshake. OpenSSL works between two memory
// buffers that exist only while bytes are in them: an idle connection holds its SSL object and
// nothing else (the TLS library's own buffers go too, with SSL_MODE_RELEASE_BUFFERS), where a
// stream with fixed record buffers kept some 70 KB per connection however long it waited.
// One read and one write may be in flight at once; completions run on the stream's executor,
// never inside the call that starts them.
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
  void escribir(const escucha::Buferes& origen, escucha::AlTransferir listo) override;
  void cerrar_escritura() override;
  void cancelar() override;
  void cerrar() override;

  struct Estado;

 private:
  std::shared_ptr<Estado> e_;  // shared with the operations in flight
};

}  // namespace keldo_red::tls
