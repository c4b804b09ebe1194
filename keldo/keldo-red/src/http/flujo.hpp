// The operations behind `escucha::Io`: every connection stream is a `Flujo`, so the HTTP code
// drives plain and TLS streams, and the deadline wrapper, through one Asio-shaped face
// (`async_read_some`/`async_write_some`). Completions run on the stream's executor, which for
// accepted connections is the connection's event loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "keldo_red/escucha.hpp"
#include "keldo_red/topes.hpp"

namespace keldo_red::escucha {

namespace asio = boost::asio;
using ErrorAsio = boost::system::error_code;
using AlTransferir = asio::any_completion_handler<void(ErrorAsio, std::size_t)>;

// At most this many buffers go to one gathered write.
inline constexpr std::size_t kMaxBuferes = 16;
struct Buferes {
  std::array<asio::const_buffer, kMaxBuferes> b;
  std::size_t n = 0;
  // More follows at once (a file body after its head, or the end of the stream after its last
  // bytes): TCP may hold a short segment back and send it with what follows.
  bool sigue_mas = false;
};

class Flujo : public Io {
 public:
  using executor_type = asio::any_io_executor;
  virtual executor_type get_executor() = 0;
  virtual void leer(asio::mutable_buffer destino, AlTransferir listo) = 0;
  // Reads what the stream holds already, without waiting, with no operation started: the bytes
  // read. 0 when it holds none, on an error (the asynchronous read that follows meets it), or
  // when the stream keeps nothing of its own (the default). An asynchronous read that could
  // complete at once still waits its turn behind all the work queued on the loop.
  virtual std::size_t leer_ya(asio::mutable_buffer) { return 0; }
  virtual void escribir(const Buferes& origen, AlTransferir listo) = 0;
  virtual void cerrar_escritura() = 0;
  // Writes what the stream takes at once, without waiting, with no operation started: the bytes
  // written. 0 when it takes none now, on an error (the asynchronous write that follows meets
  // it), or when the stream cannot write without waiting (the default).
  virtual std::size_t escribir_ya(const Buferes&) { return 0; }
  // Sends up to `cuenta` bytes of the file `fd` from `desde` without a copy through user space,
  // on streams that `envia_archivos` (plain TCP); others never get the call.
  virtual bool envia_archivos() const { return false; }
  virtual void enviar_archivo(int fd, uint64_t desde, std::size_t cuenta, AlTransferir listo);
  // The socket's descriptor, for a look at the peer that takes nothing from the stream (plain
  // TCP and unix stream sockets); -1 on streams that have none of their own.
  virtual int descriptor() { return -1; }
  // Cancels pending operations; the stream stays open.
  virtual void cancelar() = 0;
  // Closes the stream; pending operations fail.
  virtual void cerrar() = 0;

  // The peer's slot under `max_conns_per_ip`, given back when the stream goes: a connection
  // handed over to a tunnel keeps it for the tunnel's life.
  std::optional<topes::Conexion> cupo;

  template <class Mutables, class Token>
  auto async_read_some(const Mutables& b, Token&& token) {
    return asio::async_initiate<Token, void(ErrorAsio, std::size_t)>(
        [this](auto h, asio::mutable_buffer d) { leer(d, std::move(h)); }, token,
        asio::mutable_buffer(*asio::buffer_sequence_begin(b)));
  }

  template <class Token>
  auto async_enviar_archivo(int fd, uint64_t desde, std::size_t cuenta, Token&& token) {
    return asio::async_initiate<Token, void(ErrorAsio, std::size_t)>(
        [this](auto h, int fd, uint64_t desde, std::size_t cuenta) { enviar_archivo(fd, desde, cuenta, std::move(h)); },
        token, fd, desde, cuenta);
  }

  template <class Constantes, class Token>
  auto async_write_some(const Constantes& b, Token&& token) {
    Buferes v;
    for (auto it = asio::buffer_sequence_begin(b); it != asio::buffer_sequence_end(b) && v.n < kMaxBuferes; ++it)
      if (asio::const_buffer(*it).size() > 0) v.b[v.n++] = asio::const_buffer(*it);
    return asio::async_initiate<Token, void(ErrorAsio, std::size_t)>(
        [this](auto h, const Buferes& v) { escribir(v, std::move(h)); }, token, v);
  }
};

// A plain stream socket: TCP, or a unix stream socket.
template <class Socket>
class FlujoSocket final : public Flujo {
  // The list of one write, held by the operation itself: the caller's list is often a temporary,
  // gone by the time a full socket takes the bytes.
  struct Lista {
    using value_type = asio::const_buffer;
    using const_iterator = const asio::const_buffer*;
    Buferes v;
    const_iterator begin() const { return v.b.data(); }
    const_iterator end() const { return v.b.data() + v.n; }
  };

 public:
  explicit FlujoSocket(Socket s) : s_(std::move(s)) {}
  executor_type get_executor() override { return s_.get_executor(); }
  void leer(asio::mutable_buffer d, AlTransferir listo) override { s_.async_read_some(d, std::move(listo)); }
  void escribir(const Buferes& v, AlTransferir listo) override {
    s_.async_write_some(Lista{v}, std::move(listo));
  }
  std::size_t escribir_ya(const Buferes& v) override {
    ErrorAsio e;
    if (!s_.non_blocking()) s_.non_blocking(true, e);
    if (e) return 0;
    const auto n = s_.send(std::span<const asio::const_buffer>(v.b.data(), v.n),
                           v.sigue_mas ? MSG_MORE : asio::socket_base::message_flags{0}, e);
    return e ? 0 : n;
  }
  bool envia_archivos() const override { return true; }
  void enviar_archivo(int fd, uint64_t desde, std::size_t cuenta, AlTransferir listo) override;
  void cerrar_escritura() override {
    ErrorAsio e;
    s_.shutdown(Socket::shutdown_send, e);
  }
  int descriptor() override { return s_.is_open() ? s_.native_handle() : -1; }
  void cancelar() override {
    ErrorAsio e;
    s_.cancel(e);
  }
  void cerrar() override {
    ErrorAsio e;
    s_.close(e);
  }
  Socket& socket() { return s_; }

 private:
  Socket s_;
};

using FlujoTcp = FlujoSocket<asio::ip::tcp::socket>;
using FlujoUnix = FlujoSocket<asio::local::stream_protocol::socket>;

// An acceptor whose handshake the connection's own coroutine awaits: no task, callback or
// wake-up of its own per connection. The handshake ends by the acceptor's own time limit.
class AceptadorEnLinea : public Aceptador {
 public:
  virtual asio::awaitable<base::Resultado<Aceptado, std::error_code>> aceptar_en_linea(std::unique_ptr<Io> tcp) = 0;
};

}  // namespace keldo_red::escucha
