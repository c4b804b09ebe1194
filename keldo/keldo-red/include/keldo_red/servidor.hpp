// A running server. `arrancar` binds every listener and starts serving on a runtime of its own
// threads; `recargar` swaps the whole serving snapshot in one atomic exchange (a connection keeps
// the snapshot it was accepted under, for all its requests); `apagar` stops accepting and lets
// open connections finish for at most `limits.drain_timeout` seconds. Failures of start and
// reload are complete texts, which callers join with "; ".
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
#include "keldo_red/manejador.hpp"
#include "keldo_red/topes.hpp"

namespace keldo_red {

// What connections accepted under one configuration are served with.
struct Foto {
  uint64_t numero = 0;
  keldo_core::modelo::Config config;  // validated
  std::shared_ptr<topes::Topes> topes;  // the process's, shared by every snapshot
  std::shared_ptr<servir::Manejador> manejador;
};

using Errores = std::vector<std::string>;

// Builds a snapshot from a configuration, its number and the snapshot it replaces (none at start).
using Constructor = std::function<base::Resultado<std::shared_ptr<const Foto>, Errores>(
    const keldo_core::modelo::Config&, uint64_t numero, const std::shared_ptr<const Foto>& previa)>;

// Given a snapshot, the acceptor of TLS listeners or one message text.
using FabricaAceptadores =
    std::function<base::Resultado<std::shared_ptr<escucha::Aceptador>, std::string>(const Foto&)>;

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

  // `hilos` runtime threads (0: one per processor).
  static base::Resultado<std::shared_ptr<Servidor>, Errores> arrancar(const keldo_core::modelo::Config& config,
                                                                      Constructor constructor,
                                                                      std::optional<FabricaAceptadores> fabrica,
                                                                      unsigned hilos = 0);
  ~Servidor();

  // The new snapshot's number; on failure the current snapshot stays.
  base::Resultado<uint64_t, Errores> recargar(const keldo_core::modelo::Config& config);

  // Returns once every listener has stopped and drained; a second call returns at once.
  void apagar();

  // The current snapshot; a lock-free load.
  std::shared_ptr<const Foto> foto() const;
  // TCP listeners in configuration order, then egress listeners.
  const std::vector<keldo_core::red::DireccionSocket>& direcciones() const;
  Aviso& recargado();

  explicit Servidor(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldo_red
