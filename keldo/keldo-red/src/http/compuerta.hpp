// Whether threads off an event loop (the blocking pool, a handler's own thread) may still wake
// its connections. There is one per loop; the server closes it, for good, once the loop's thread
// has stopped and before the loop is destroyed. Holding it open (a shared lock) across a wake-up
// means no post reaches a loop being destroyed and no such thread keeps a connection's timer alive
// past its loop.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

#include <boost/asio/execution_context.hpp>

namespace keldo_red::servir {

struct Compuerta {
  std::shared_mutex cerrojo;
  bool abierta = true;

  // Waits for the wake-ups in flight, then lets no new one through.
  void cerrar() {
    std::unique_lock l(cerrojo);
    abierta = false;
  }

  // The gate of the loop `bucle`.
  static std::shared_ptr<Compuerta> de(boost::asio::execution_context& bucle);
};

}  // namespace keldo_red::servir
