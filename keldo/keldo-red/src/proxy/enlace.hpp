// One HTTP/1.1 connection to an upstream: its socket and the bytes read past the last answer.
#pragma once

#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>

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
};

}  // namespace keldo_red::reenviar
