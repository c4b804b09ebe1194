/*
 * Keeps one process-wide count of running threads under a mutex, and lets a caller wait until it
 * falls to zero or a deadline passes. Each start must be matched by one end, or the wait runs to
 * its deadline.
 */
#include "acceso_hilos.hpp"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace {

struct Cuenta {
  std::mutex m;
  std::condition_variable cv;
  std::size_t vivos = 0;
};

// Never destroyed: a thread may still give its count back while the process exits.
Cuenta& cuenta() {
  static auto* c = new Cuenta;
  return *c;
}

}  // namespace

void hilo_empieza() {
  std::lock_guard l(cuenta().m);
  ++cuenta().vivos;
}

void hilo_termina() {
  Cuenta& c = cuenta();
  {
    std::lock_guard l(c.m);
    --c.vivos;
  }
  c.cv.notify_all();
}

void como_lote() {
  sched_param p{};
  (void)::pthread_setschedparam(::pthread_self(), SCHED_BATCH, &p);
}

bool esperar_hilos(std::chrono::steady_clock::time_point hasta) {
  Cuenta& c = cuenta();
  std::unique_lock l(c.m);
  // Returns true at once when no thread is left, false if some remain at the deadline.
  return c.cv.wait_until(l, hasta, [&] { return c.vivos == 0; });
}

}  // namespace keldo_red::acceso
