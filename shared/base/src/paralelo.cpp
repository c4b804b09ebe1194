/*
 * Runs a job for each index below n, singly or in runs, on several threads. They draw indices from
 * a shared counter, the calling thread works too, and the call returns once all have joined.
 */
#include "base/paralelo.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace base {

unsigned cpus_disponibles() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
    return static_cast<unsigned>(CPU_COUNT(&cpus));
  return std::max(1u, std::thread::hardware_concurrency());
}

void en_paralelo(std::size_t n, unsigned hilos, const std::function<void(std::size_t)>& trabajo) {
  if (hilos == 0) hilos = cpus_disponibles();
  hilos = static_cast<unsigned>(std::min<std::size_t>(hilos, n));
  if (hilos <= 1) {
    for (std::size_t i = 0; i < n; ++i) trabajo(i);
    return;
  }
  std::atomic<std::size_t> siguiente{0};
  auto bucle = [&] {
    // Relaxed order is enough: the counter only hands out distinct indices.
    for (std::size_t i; (i = siguiente.fetch_add(1, std::memory_order_relaxed)) < n;) trabajo(i);
  };
  // Declared after the counter and the lambda, so the threads join before either is destroyed.
  std::vector<std::jthread> obreros;
  for (unsigned h = 1; h < hilos; ++h) obreros.emplace_back(bucle);
  bucle();
}

void en_paralelo_por_tramos(std::size_t n, std::size_t tramo, unsigned hilos,
                            const std::function<void(std::size_t)>& trabajo) {
  tramo = std::max<std::size_t>(tramo, 1);
  // Rounds up: 10 indices in runs of 4 make 3 runs, the last covering 8 and 9.
  en_paralelo((n + tramo - 1) / tramo, hilos, [&](std::size_t t) {
    for (std::size_t i = t * tramo; i < std::min(n, (t + 1) * tramo); ++i) trabajo(i);
  });
}

}  // namespace base
