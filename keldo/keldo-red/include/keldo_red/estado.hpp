// The serving state: everything a request needs besides itself. An `Estado` is built from a
// configuration once at start and once per reload, never changed afterwards, and shared by
// every connection that took it; a reload builds a whole new one. `Comun` is the part every
// state of one server shares and that no reload rebuilds: per-address tables, trees, the
// function runtime, pending ACME answers, the challenge key, and the process's blocking pool
// and bounded compressor. Its fields are read directly; the program fills them once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "keldo_core/funcion.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_red/acceso.hpp"
#include "keldo_red/archivos.hpp"
#include "keldo_red/desafio.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/piscina.hpp"
#include "keldo_red/reenviar.hpp"
#include "keldo_red/topes.hpp"

namespace keldo_red::estado {

// The function runtime as serving sees it; shared between threads. `atender` always ends in
// a reply (failures are replies with an error status), given once to `listo`, from any thread.
class Funciones {
 public:
  virtual ~Funciones() = default;
  virtual void atender(std::string_view modulo, const keldo_core::modelo::Capacidades& capacidades,
                       keldo_core::funcion::PedidoFuncion pedido,
                       std::function<void(keldo_core::funcion::RespuestaFuncion)> listo) = 0;
};

// Pending ACME HTTP-01 answers, token to key authorization. The ACME client adds one before
// asking for validation and removes it afterwards; requests only look.
class FichasAcme {
 public:
  void poner(std::string ficha, std::string autorizacion);
  void quitar(std::string_view ficha);
  std::optional<std::string> buscar(std::string_view ficha) const;

 private:
  mutable std::mutex cerrojo_;
  std::unordered_map<std::string, std::string> fichas_;
};

// The in-flight limit: a counting semaphore taken without waiting.
class Permisos : public std::enable_shared_from_this<Permisos> {
 public:
  explicit Permisos(uint32_t cuenta) : libres_(cuenta) {}
  // A permit held until dropped, or none when all are taken.
  class Permiso {
   public:
    Permiso(Permiso&&) noexcept = default;
    Permiso& operator=(Permiso&&) noexcept = default;
    ~Permiso() {
      if (de_) de_->libres_.fetch_add(1);
    }

   private:
    friend class Permisos;
    explicit Permiso(std::shared_ptr<Permisos> de) : de_(std::move(de)) {}
    std::shared_ptr<Permisos> de_;
  };
  std::optional<Permiso> tomar();
  uint32_t libres() const { return libres_.load(); }

 private:
  std::atomic<uint32_t> libres_;
};

struct Comun {
  std::shared_ptr<const disco::Arboles> arboles;  // the tree store, when `store` is configured
  FichasAcme fichas_acme;
  std::shared_ptr<Funciones> funciones;  // the function runtime, when `functions` is configured
  std::shared_ptr<topes::Topes> topes = topes::Topes::nuevo();
  desafio::Llave llave;
  std::shared_ptr<Piscina> piscina;             // the blocking pool
  std::shared_ptr<archivos::AlVuelo> al_vuelo;  // on the pool above
  acceso::Registros registros;                  // the access-log writers of every state, by file
  std::shared_ptr<reenviar::Tuneles> tuneles = std::make_shared<reenviar::Tuneles>();  // upgraded exchanges
  // The outbound proxy's CONNECT tunnels: a stop leaves them be; only the server's end closes them.
  std::shared_ptr<reenviar::Tuneles> tuneles_salida = std::make_shared<reenviar::Tuneles>();

  // A `Comun` with empty tables, a new key and a pool of `hilos` threads with its compressor.
  static std::shared_ptr<Comun> nuevo(unsigned hilos);
  archivos::Entorno entorno() const { return {piscina.get(), al_vuelo.get()}; }
};

struct Estado {
  keldo_core::modelo::Config config;  // validated, egress clients resolved
  std::shared_ptr<const disco::Arboles> arboles;
  std::shared_ptr<Comun> comun;
  std::shared_ptr<Permisos> permisos;                            // none when `max_inflight` is 0
  std::unordered_map<std::string, acceso::Escritor> escritores;  // one per entry of `logs`, by name
  reenviar::Repartidor repartidor;  // new, with an empty pool, for every state
  uint64_t version = 0;

  // Validates `config` and builds the state; on failure, every complete message in order.
  // Blocking: reads the egress networks and users files and opens the access logs. `anterior`
  // is the state being replaced on a reload.
  static base::Resultado<Estado, std::vector<std::string>> nuevo(const keldo_core::modelo::Config& config,
                                                                 uint64_t version, std::shared_ptr<Comun> comun,
                                                                 const Estado* anterior);
};

}  // namespace keldo_red::estado
