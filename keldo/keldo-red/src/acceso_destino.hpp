// The one thread that owns a log file, and the queue that feeds it. Every writer of the file,
// before and after a reload, feeds the same `Destino`; its thread ends when the last of them
// is gone and the queue has been written out.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "acceso_cola.hpp"
#include "base/archivo.hpp"
#include "base/resultado.hpp"
#include "keldo_red/acceso.hpp"
#include "keldo_red/tramos.hpp"

namespace keldo_red::acceso {

inline constexpr std::size_t kCapacidadCola = 8192;

// A finished JSON line (line feed included) or a binary row (boxed: queue slots stay small).
using Elemento = std::variant<std::string, std::unique_ptr<tramos::LineaPropia>>;

// What the queue's producers and the thread share.
struct Compartido {
  Cola<Elemento> cola{kCapacidadCola};
  std::mutex cerrojo;
  Ajustes ajustes;  // under `cerrojo`
  std::atomic<std::uint64_t> version{0};
};

class Destino {
 public:
  static base::Resultado<std::shared_ptr<Destino>, base::ErrorSistema> abrir(const Ajustes& ajustes);
  ~Destino() { compartido_->cola.cerrar(); }
  Destino(const Destino&) = delete;
  Destino& operator=(const Destino&) = delete;

  bool poner(Elemento&& e) { return compartido_->cola.poner(std::move(e)); }
  std::size_t en_cola() const { return compartido_->cola.ocupados(); }
  // New settings for the running thread; the file path stays the same.
  void ajustar(const Ajustes& ajustes);

 private:
  explicit Destino(std::shared_ptr<Compartido> c) : compartido_(std::move(c)) {}
  std::shared_ptr<Compartido> compartido_;
};

}  // namespace keldo_red::acceso
