// Where upstream sockets live: a runtime of a few threads of its own, shared by every proxy and
// FastCGI exchange of the process, so that an exchange never depends on which thread (a
// connection's loop, the blocking pool, a test) handed it in. An exchange runs as a coroutine
// on a strand of this runtime.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "keldo_core/red.hpp"

namespace keldo_red::motor {

namespace asio = boost::asio;
using Socket = asio::generic::stream_protocol::socket;
using Reloj = std::chrono::steady_clock;

using Hebra = asio::strand<asio::io_context::executor_type>;
asio::io_context& contexto();
// A strand of its own for one exchange: its coroutine, its watchdogs and its body reads.
Hebra hebra();

// A connected socket, or why not: `texto` is the error's text, `vencido` tells that `plazo`
// ran out first. `destino` is "unix:{path}" or "host:port" (brackets around an IPv6 literal).
struct Conectado {
  std::optional<Socket> socket;
  std::string texto;
  bool vencido = false;
};
asio::awaitable<Conectado> conectar(std::string destino, Reloj::duration plazo);
// To this one address: no name is looked up, so the address connected is the one judged.
asio::awaitable<Conectado> conectar(const keldo_core::red::DireccionSocket& destino, Reloj::duration plazo);

// A watchdog over one socket: armed, it closes the socket when the time runs out, so that
// every pending operation on it fails; `vencio` then tells why. Re-arming moves the deadline.
class Guardia {
 public:
  // `hebra` is the one every use of `socket` runs on.
  Guardia(Socket& socket, Hebra hebra);
  ~Guardia();
  void armar(Reloj::time_point hasta);
  void desarmar() { armar(Reloj::time_point::max()); }
  bool vencio() const;

  struct Estado;

 private:
  std::shared_ptr<Estado> e_;
};

// max(segundos, 1) s: no wait on an upstream is ever unbounded.
inline Reloj::duration al_menos_un_segundo(uint64_t segundos) {
  return std::chrono::seconds(std::clamp<uint64_t>(segundos, 1, uint64_t{1} << 32));
}

}  // namespace keldo_red::motor
