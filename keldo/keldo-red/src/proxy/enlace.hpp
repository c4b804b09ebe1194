// One HTTP/1.1 connection to an upstream: its socket and the bytes read past the last answer.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/agotable.hpp"
#include "keldo_red/reenviar.hpp"
#include "motor.hpp"

namespace keldo_red::reenviar {

class Enlace {
 public:
  explicit Enlace(motor::Socket s) : socket(std::move(s)) {}

  // Kept idle: a read stays posted on the socket, as a driver reading the connection would have
  // it, so that the upstream's end (or bytes it had no reason to send) marks the connection spent
  // as the loop polls, without a system call per request to ask.
  void reposar() {
    const uint64_t vez = ++reposo_->vez;
    socket.async_read_some(escucha::Agotable(boost::asio::buffer(sobra_)),
                           [r = reposo_, vez](const boost::system::error_code& e, std::size_t) {
                             // A read withdrawn, or one that ended after the connection was taken
                             // again: whatever it met belongs to the next exchange to find.
                             if (e != boost::asio::error::operation_aborted && r->vez == vez) r->gastado = true;
                           });
  }

  // Taken from the pool: the idle read is withdrawn, and whether the connection is still fit
  // for a request comes back. `sondear` asks the socket itself as well, for a request that could
  // not go again on a fresh connection: an end the loop has not polled yet is then seen too.
  bool despertar(bool sondear) {
    ++reposo_->vez;
    if (reposo_->gastado) return false;
    boost::system::error_code ignorado;
    socket.cancel(ignorado);
    if (!socket.is_open() || entrada.size() != 0) return false;
    if (!sondear) return true;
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

 private:
  // Shared with the idle read's handler, which may run after the connection is gone.
  struct Reposo {
    std::atomic<uint64_t> vez{0};  // which idle spell a finished read belongs to
    std::atomic<bool> gastado{false};
  };
  std::shared_ptr<Reposo> reposo_ = std::make_shared<Reposo>();
  char sobra_[2];  // what an idle read takes in; any byte there spends the connection
};

}  // namespace keldo_red::reenviar
