// The registry behind `Tuneles`: each live tunnel leaves a way to close it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "keldo_red/reenviar.hpp"

namespace keldo_red::reenviar {

struct Tuneles::Impl {
  std::mutex m;
  std::condition_variable cv;
  uint64_t siguiente = 0;
  std::map<uint64_t, std::function<void()>> vivos;  // the closer posts to the tunnel's strand
  bool terminado = false;

  // The tunnel's id; 0 once `terminar` has run: the tunnel must not start.
  uint64_t alta(std::function<void()> cerrar);
  void baja(uint64_t id);
};

}  // namespace keldo_red::reenviar
