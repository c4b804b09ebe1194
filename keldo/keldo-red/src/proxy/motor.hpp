// Where upstream exchanges run: on the event loop of the client connection that started them, so
// that an answer and its body never cross to another thread; started from any other thread (the
// blocking pool, a test), on a strand of a runtime of a few threads of its own. An upstream socket
// belongs to the loop it was opened on and is used there only.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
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

// Where one exchange runs: its coroutine, its watchdogs and its body reads. Either an event loop of
// one thread or a strand: what runs on it never runs beside itself.
using Hebra = asio::any_io_executor;

// Tells that this thread runs `bucle` (one of the server's event loops, of one thread) until it
// ends; called by the loop's thread before it runs it.
void marcar_bucle(asio::io_context& bucle);
// The loop this thread runs, or null.
asio::io_context* bucle_actual();

// This thread's loop when it runs one, else a new strand of the shared runtime.
Hebra hebra();
// This thread's loop when it runs one, else the shared runtime's context.
asio::io_context& contexto();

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
  // One guard per state: a going guard hands its state on to the loop's next one.
  Guardia(const Guardia&) = delete;
  Guardia& operator=(const Guardia&) = delete;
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
