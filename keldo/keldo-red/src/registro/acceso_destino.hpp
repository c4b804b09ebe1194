// The one thread that owns a log file, and the queue that feeds it. Every writer of the file,
// before and after a reload, feeds the same `Destino`; its thread ends when the last of them
// is gone and the queue has been written out.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "acceso_cola.hpp"
#include "base/archivo.hpp"
#include "base/resultado.hpp"
#include "keldo_red/acceso.hpp"
#include "keldo_red/tramos.hpp"

namespace keldo_red::acceso {

inline constexpr std::size_t kCapacidadCola = 8192;

// The settings one writer of the file hands its records in, and that writer's lost-record
// counter. The thread takes a writer's settings with its first record, so settings that were
// registered but never used (a reload that failed later on) never reach the file.
struct Perfil {
  Perfil(Ajustes a, std::uint64_t n) : ajustes(std::move(a)), numero(n) {}
  const Ajustes ajustes;
  const std::uint64_t numero;  // later writers of the file get larger numbers
  std::atomic<std::uint64_t> perdidas{0};
  std::atomic<bool> vivo{true};  // false once the writer and all its copies are gone
};

// A finished JSON line, line feed included, whose bytes travel in the queue's byte buffer.
struct Texto {
  std::size_t largo = 0;
};

// A JSON line or a binary row (boxed: queue slots stay small), with the writer it came from.
struct Elemento {
  std::variant<Texto, std::unique_ptr<tramos::LineaPropia>> dato;
  Perfil* perfil = nullptr;
};

// What the queue's producers and the thread share.
struct Compartido {
  Cola<Elemento> cola{kCapacidadCola};
  std::mutex cerrojo;
  std::vector<std::unique_ptr<Perfil>> perfiles;  // under `cerrojo`; freed by the thread
  std::uint64_t numeros = 0;                      // under `cerrojo`
  std::atomic<bool> hay_retirados{false};
  std::atomic<bool> revisar{false};  // a reload asks the thread to look at its file now
  // The settings the file is written in: their number times two, plus one for Binary.
  std::atomic<std::uint64_t> vigente{0};
};

class Destino {
 public:
  // Opens the file and starts its thread with `ajustes` as its first writer's settings.
  static base::Resultado<std::pair<std::shared_ptr<Destino>, Perfil*>, base::ErrorSistema> abrir(
      const Ajustes& ajustes);
  // The thread of a file whose writers are all gone but that still writes out its queue, kept
  // on instead of a second thread starting on the same file; none once it has taken its last
  // record (after it has ended, or after a few seconds).
  static std::shared_ptr<Destino> retomar(const std::weak_ptr<Compartido>& hilo);
  std::weak_ptr<Compartido> hilo() const { return compartido_; }
  ~Destino() { compartido_->cola.cerrar(); }
  Destino(const Destino&) = delete;
  Destino& operator=(const Destino&) = delete;

  // A further writer of the same file. Its settings replace the file's when its first record
  // arrives; until `retirar`, its records and counter stay valid.
  Perfil* registrar(const Ajustes& ajustes);
  void retirar(Perfil* perfil);

  // The format a writer builds its records in: its own, unless a later writer's settings have
  // taken the file over, whose format it then follows.
  Formato formato_para(const Perfil& perfil) const;

  bool poner(Elemento&& e, std::string_view texto = {}) { return compartido_->cola.poner(std::move(e), texto); }
  // Has the thread check, before its next record, whether its file was moved or deleted.
  void revisar() { compartido_->revisar.store(true, std::memory_order_release); }
  std::size_t en_cola() const { return compartido_->cola.ocupados(); }

 private:
  explicit Destino(std::shared_ptr<Compartido> c) : compartido_(std::move(c)) {}
  std::shared_ptr<Compartido> compartido_;
};

}  // namespace keldo_red::acceso
