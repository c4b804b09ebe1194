// A bounded queue of many producers and one consumer: producers never wait (a full or closed
// queue refuses), the consumer waits with or without a deadline. The consumer takes everything
// queued in one go, so producers rarely meet it on the lock; the room counts what it has not
// handled yet. Producers wake the consumer only once an eighth of the room is taken; otherwise
// it looks by itself every 50 ms, so a steady trickle of records costs no wake-up per record.
// A value may bring bytes along, kept in one buffer in queue order, so that producers hand
// over text without a string each. A producer that finds the lock taken waits for it on the
// processor for a moment before it sleeps: the lock is held for a copy of one record, and a
// producer is an event loop, whose sleep in the kernel would hold up every connection on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldo_red::acceso {

template <class T>
class Cola {
 public:
  using Reloj = std::chrono::steady_clock;
  enum class Toma { Dato, Nada, Cerrada };  // Nada: deadline passed
  static constexpr auto kLatido = std::chrono::milliseconds(50);
  static constexpr std::size_t kTextoRetenido = std::size_t{8} << 20;
  // Some microseconds at most, several times what a producer holds the lock for.
  static constexpr int kVueltasAntesDeDormir = 100;

  explicit Cola(std::size_t capacidad) : capacidad_(capacidad), aviso_desde_(std::max<std::size_t>(capacidad / 8, 1)) {}

  // `bytes` reach the consumer through `bytes` once it has taken `valor`.
  bool poner(T&& valor, std::string_view bytes = {}) {
    std::unique_lock l(m_, std::try_to_lock);
    for (int i = 0; i < kVueltasAntesDeDormir && !l.owns_lock(); ++i) {
      esperar_un_momento();
      (void)l.try_lock();
    }
    if (!l.owns_lock()) l.lock();
    if (cerrada_ || ocupados_.load(std::memory_order_relaxed) >= capacidad_) return false;
    datos_.push_back(std::move(valor));
    texto_.append(bytes);
    // The consumer decrements without the lock: a load-then-store here would lose its
    // decrements and make the queue look full when it is not.
    const std::size_t ocupados = ocupados_.fetch_add(1, std::memory_order_relaxed);
    const bool avisar = esperando_ && ocupados + 1 >= aviso_desde_;
    l.unlock();
    if (avisar) cv_.notify_one();
    return true;
  }

  // Waits for a value until `hasta` (forever when absent). `Cerrada` only once closed and empty.
  Toma tomar(T& destino, std::optional<Reloj::time_point> hasta) {
    if (siguiente_ == lote_.size() && !llenar_lote(hasta)) return cerrada_vista_ ? Toma::Cerrada : Toma::Nada;
    destino = std::move(lote_[siguiente_++]);
    ocupados_.fetch_sub(1, std::memory_order_relaxed);
    return Toma::Dato;
  }

  // Whether the values handed over in one go are all taken, so that the next `tomar` takes a
  // new lot. Consumer only.
  bool agotado() const { return siguiente_ == lote_.size(); }

  // The next `n` bytes put along with the values taken so far; valid until `tomar` takes a new
  // lot. The bytes of consecutive values lie side by side.
  std::string_view bytes(std::size_t n) {
    const std::string_view b = std::string_view(lote_texto_).substr(siguiente_texto_, n);
    siguiente_texto_ += b.size();
    return b;
  }

  // Values put and not yet taken.
  std::size_t ocupados() const { return ocupados_.load(std::memory_order_relaxed); }

  void cerrar() {
    {
      std::lock_guard l(m_);
      cerrada_ = true;
    }
    cv_.notify_all();
  }

  // Opens a closed queue again, unless the consumer has already been told it is closed.
  bool reabrir() {
    std::lock_guard l(m_);
    if (terminada_) return false;
    cerrada_ = false;
    return true;
  }

 private:
  static void esperar_un_momento() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  bool llenar_lote(std::optional<Reloj::time_point> hasta) {
    lote_.clear();
    siguiente_ = 0;
    // A burst of long lines leaves no large buffer behind for good.
    if (lote_texto_.capacity() > kTextoRetenido) std::string().swap(lote_texto_);
    lote_texto_.clear();
    siguiente_texto_ = 0;
    std::unique_lock l(m_);
    while (datos_.empty() && !cerrada_) {
      const auto ahora = Reloj::now();
      if (hasta && ahora >= *hasta) break;
      auto limite = ahora + kLatido;
      if (hasta && *hasta < limite) limite = *hasta;
      esperando_ = true;
      cv_.wait_until(l, limite);
      esperando_ = false;
    }
    cerrada_vista_ = cerrada_ && datos_.empty();
    terminada_ = cerrada_vista_;
    lote_.swap(datos_);
    lote_texto_.swap(texto_);
    return !lote_.empty();
  }

  std::mutex m_;
  std::condition_variable cv_;
  // Vectors swapped back and forth keep their room, so steady traffic allocates nothing here.
  std::vector<T> datos_;  // under m_
  std::vector<T> lote_;   // the consumer's own, handed out from `siguiente_`
  std::size_t siguiente_ = 0;
  std::string texto_;       // under m_
  std::string lote_texto_;  // the consumer's own, handed out from `siguiente_texto_`
  std::size_t siguiente_texto_ = 0;
  // Queued and not yet handed to the consumer's caller; changed under m_ or by the consumer.
  std::atomic<std::size_t> ocupados_{0};
  const std::size_t capacidad_;
  const std::size_t aviso_desde_;
  bool cerrada_ = false;
  bool cerrada_vista_ = false;  // the consumer's own
  bool terminada_ = false;      // under m_: the consumer saw the end
  bool esperando_ = false;
};

}  // namespace keldo_red::acceso
