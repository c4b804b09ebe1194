// A running server. `arrancar` binds every listener and starts serving on a runtime of its own
// threads, one event loop each; `recargar` swaps the whole serving state at once (a connection keeps
// the state it was accepted under, for all its requests); `apagar` stops accepting and lets
// open connections finish for at most `limits.drain_timeout` seconds. Failures of start and
// reload are complete texts, which callers join with "; ".
//
// Egress listeners serve the outbound proxy (`salida`); a stop ends their accepting only.
// Destroying the server stops it, then closes every tunnel still open and waits for it.
// A TLS listener marked `http3` also serves HTTP/3 on UDP at the same address; `apagar` closes
// its QUIC connections at once and waits at most `drain_timeout` for them to go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_core/red.hpp"
#include "keldo_red/escucha.hpp"
#include "keldo_red/estado.hpp"
#include "keldo_red/servir.hpp"

namespace keldo_red {

using Errores = std::vector<std::string>;

// Given a serving state, the acceptor of TLS listeners or one message text.
using FabricaAceptadores =
    std::function<base::Resultado<std::shared_ptr<escucha::Aceptador>, std::string>(const estado::Estado&)>;

// What answers each request; `servir::atender` unless a test puts another in.
// The connection keeps its `Conexion` and `Estado` for the call; a handler copies what it keeps.
using Atender = std::function<void(servir::Solicitud&&, const std::shared_ptr<const servir::Conexion>&,
                                   const std::shared_ptr<const estado::Estado>&, servir::Listo&&)>;

struct Ajustes {
  unsigned hilos = 0;  // event loops, one thread each; 0: one per processor the process may use
  Atender atender = servir::atender;
  // Unix stream listeners bound at these paths (whatever is there must be gone first), served
  // as plain listeners: every peer is 127.0.0.1, with no bans or per-address counts. A failed
  // bind is reported as the system's error text alone.
  std::vector<std::string> unix;
  // Plain connections speak HTTP/1.1 only (no switch to HTTP/2 on its preface).
  bool solo_h1 = false;
};

// A signal that keeps one pending wake-up when nobody waits.
class Aviso {
 public:
  void avisar();
  // False when the time ran out first.
  bool esperar(std::chrono::steady_clock::duration hasta);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool pendiente_ = false;
};

class Servidor {
 public:
  struct Impl;

  static base::Resultado<std::shared_ptr<Servidor>, Errores> arrancar(const keldo_core::modelo::Config& config,
                                                                      std::shared_ptr<estado::Comun> comun,
                                                                      std::optional<FabricaAceptadores> fabrica,
                                                                      Ajustes ajustes = {});
  ~Servidor();

  // The new snapshot's number; on failure the current snapshot stays.
  base::Resultado<uint64_t, Errores> recargar(const keldo_core::modelo::Config& config);

  // Returns once every listener has stopped and drained; a second call returns at once.
  void apagar();

  // The current state.
  std::shared_ptr<const estado::Estado> estado() const;
  // TCP listeners in configuration order, then egress listeners.
  const std::vector<keldo_core::red::DireccionSocket>& direcciones() const;
  Aviso& recargado();

  explicit Servidor(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldo_red
