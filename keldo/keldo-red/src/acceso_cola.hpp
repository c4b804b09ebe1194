// A bounded queue of many producers and one consumer: producers never wait (a full or closed
// queue refuses), the consumer waits with or without a deadline and can be woken to look at
// something else (new settings). Producers wake the consumer only once an eighth of the room is
// taken; otherwise it looks by itself every 50 ms, so a steady trickle of records costs no
// wake-up per record.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace keldo_red::acceso {

template <class T>
class Cola {
 public:
  using Reloj = std::chrono::steady_clock;
  enum class Toma { Dato, Nada, Cerrada };  // Nada: deadline passed or woken

  static constexpr auto kLatido = std::chrono::milliseconds(50);

  explicit Cola(std::size_t capacidad) : capacidad_(capacidad), aviso_desde_(std::max<std::size_t>(capacidad / 8, 1)) {}

  bool poner(T&& valor) {
    std::unique_lock l(m_);
    if (cerrada_ || datos_.size() >= capacidad_) return false;
    datos_.push_back(std::move(valor));
    const bool avisar = esperando_ && datos_.size() >= aviso_desde_;
    l.unlock();
    if (avisar) cv_.notify_one();
    return true;
  }

  // Waits for a value until `hasta` (forever when absent). `Cerrada` only once closed and empty.
  Toma tomar(T& destino, std::optional<Reloj::time_point> hasta) {
    std::unique_lock l(m_);
    while (datos_.empty() && !cerrada_ && !aviso_) {
      const auto ahora = Reloj::now();
      if (hasta && ahora >= *hasta) break;
      auto limite = ahora + kLatido;
      if (hasta && *hasta < limite) limite = *hasta;
      esperando_ = true;
      cv_.wait_until(l, limite);
      esperando_ = false;
    }
    aviso_ = false;
    if (!datos_.empty()) {
      destino = std::move(datos_.front());
      datos_.pop_front();
      return Toma::Dato;
    }
    return cerrada_ ? Toma::Cerrada : Toma::Nada;
  }

  void cerrar() { senalar([this] { cerrada_ = true; }); }
  void despertar() { senalar([this] { aviso_ = true; }); }

 private:
  template <class F>
  void senalar(F&& cambio) {
    {
      std::lock_guard l(m_);
      cambio();
    }
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> datos_;
  const std::size_t capacidad_;
  const std::size_t aviso_desde_;
  bool cerrada_ = false;
  bool esperando_ = false;
  bool aviso_ = false;
};

}  // namespace keldo_red::acceso
