// One HTTP/1.1 connection to an upstream: its socket and the bytes read past the last answer.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/agotable.hpp"
#include "keldo_red/reenviar.hpp"
#include "motor.hpp"

namespace keldo_red::reenviar {

class Enlace {
 public:
  explicit Enlace(motor::Socket s) : socket(std::move(s)) {}

  // Still fit for a request, asked without waiting: open, with nothing unasked-for to read
  // (an idle upstream has nothing to say; bytes or an end of stream mean it is done).
  bool reutilizable() {
    if (!socket.is_open() || entrada.size() != 0) return false;
    char b;
    const ssize_t n = ::recv(socket.native_handle(), &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  motor::Socket socket;
  boost::beast::flat_buffer entrada;

  // The exchange's watchdogs over the socket (declared after it, so they go first), made on the
  // executor of the exchange that made them; kept idle in the pool on a loop, never off one.
  struct Guardias {
    Guardias(motor::Socket& s, const motor::Hebra& h) : lectura(s, h), escritura(s, h) {}
    motor::Guardia lectura;    // the answer's head and body reads
    motor::Guardia escritura;  // each write
  };
  std::optional<Guardias> guardias;

  // The socket as a stream to read from, where a read that drains it leaves the next read waiting
  // for readiness instead of trying first (`Agotable`): an answer is read right after its request
  // went out, when nothing can be there yet, and each try cost a receive failing with EAGAIN.
  struct Lectura {
    motor::Socket& s;
    using executor_type = motor::Socket::executor_type;
    executor_type get_executor() { return s.get_executor(); }
    template <class Buferes, class Token>
    auto async_read_some(const Buferes& b, Token&& token) {
      return s.async_read_some(escucha::Agotable(*boost::asio::buffer_sequence_begin(b)), std::forward<Token>(token));
    }
  };
  // Beast's reads hold their stream by reference: this one lives as long as the socket.
  Lectura lectura{socket};
};

}  // namespace keldo_red::reenviar
