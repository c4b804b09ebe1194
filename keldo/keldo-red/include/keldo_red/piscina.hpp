// The blocking pool: a fixed set of threads for work that must not run on an event-loop
// thread (file reads, whole-body compression, writing the ban list, function runs). Tasks run
// in no promised order. Dropping the pool waits for the tasks already sent to finish.
#pragma once

#include <functional>
#include <memory>

namespace keldo_red {

class Piscina {
 public:
  explicit Piscina(unsigned hilos);
  ~Piscina();
  Piscina(const Piscina&) = delete;
  Piscina& operator=(const Piscina&) = delete;

  // Never blocks the caller. A task must not throw.
  void enviar(std::function<void()> tarea);

  struct Impl;
  Impl& impl() { return *impl_; }  // for the library's own Asio code (src/piscina_asio.hpp)

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldo_red
