// The function runtime: runs one call of a WebAssembly module of the functions folder for one
// HTTP request. Modules are compiled once per modification time and metered with fuel; every
// call gets a fresh instance whose memory is capped at 32 MiB and whose imports are only the
// host functions its route grants. A module's key-value store ("{name}.kv") is read once and
// kept in memory, shared by every route that calls the module, and saved (durably) after each
// call that changed it; its secrets ("{name}.secrets", mode 0600 or stricter) are read anew for
// each call.
//
//   auto funciones = Funciones::con_sentido("/var/lib/keldo/functions", arboles, red, sentido);
//   auto [respuesta, registro] = funciones->correr("forms", capacidades, pedido);  // blocking
//
// `correr` never fails: every failure is a reply with an error status and a text body.
// `Carril` puts calls on threads of their own for the serving library.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_core/funcion.hpp"
#include "keldo_core/modelo.hpp"
#include "lokia_verbo_core/vector.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/estado.hpp"

namespace keldo_red {
class Piscina;
}

namespace keldo_funcion {

namespace motor {
struct Modulo;
class Freno;
}

// Why an outbound request got no reply: `ajeno` when the URL, as the client parses it, does not
// lead to the target the grant was checked against (nothing was sent).
struct ErrorRed {
  std::string texto;
  bool ajeno = false;
};

// Outbound HTTP for `pedir`. Blocking; called from call threads at once.
class Red {
 public:
  virtual ~Red() = default;
  // Sends `pedido` only when its URL leads to `destino` ("host:port", from `destino_de`).
  virtual base::Resultado<keldo_core::funcion::RespuestaRed, ErrorRed> pedir(
      const keldo_core::funcion::PedidoRed& pedido, std::string_view destino) = 0;
};

// Embeddings for `embeber`. Blocking; called from call threads at once.
class Sentido {
 public:
  virtual ~Sentido() = default;
  virtual base::Resultado<lokia_verbo_core::EmbeddingVector, std::string> embeber(std::string_view texto) = 0;
};

// A module's store in memory, shared by its calls; each key operation takes the lock once.
struct Tienda {
  std::mutex cerrojo;
  keldo_core::funcion::Almacen mapa;
  uint64_t cambios = 0;   // bumped by every write that changed a value
  uint64_t guardado = 0;  // `cambios` as last written to disk
};

class Funciones {
 public:
  // Builds empty caches; reads nothing from disk.
  static std::shared_ptr<Funciones> con_sentido(std::filesystem::path carpeta,
                                                std::shared_ptr<const keldo_red::disco::Arboles> arboles,
                                                std::shared_ptr<Red> red, std::shared_ptr<Sentido> sentido);

  struct Hecho {
    keldo_core::funcion::RespuestaFuncion respuesta;
    std::vector<std::string> registro;  // the call's log lines
  };
  // Ends the calls running now at their next fuel charge, and every later call before it runs
  // (503 "keldo se está deteniendo"): a stopping server does not wait for them.
  void detener();

  // Runs the module on the calling thread.
  Hecho correr(std::string_view modulo, const keldo_core::modelo::Capacidades& capacidades,
               const keldo_core::funcion::PedidoFuncion& pedido);

 private:
  struct Compilado {
    std::filesystem::file_time_type cuando;
    std::shared_ptr<const motor::Modulo> modulo;
  };

  base::Resultado<std::shared_ptr<const motor::Modulo>, std::string> modulo(const std::string& nombre);
  base::Resultado<std::shared_ptr<Tienda>, std::string> tienda(const std::string& nombre);
  // Writes the store when it changed since the last save; the error is the log line's cause.
  base::Resultado<void, std::string> guardar(const std::string& nombre, Tienda& tienda);

  std::filesystem::path carpeta_;
  std::shared_ptr<const keldo_red::disco::Arboles> arboles_;
  std::shared_ptr<Red> red_;
  std::shared_ptr<Sentido> sentido_;
  std::shared_ptr<motor::Freno> freno_;
  std::mutex cerrojo_modulos_;
  std::unordered_map<std::string, Compilado> modulos_;
  std::mutex cerrojo_tiendas_;
  std::unordered_map<std::string, std::shared_ptr<Tienda>> tiendas_;
};

// The serving library's function interface: each call runs on one of `hilos` threads of its
// own, so slow functions never hold the pool that reads files. Log lines go to standard error
// under the module's name.
class Carril final : public keldo_red::estado::Funciones {
 public:
  Carril(std::shared_ptr<keldo_funcion::Funciones> funciones, unsigned hilos);
  ~Carril() override;
  void atender(std::string_view modulo, const keldo_core::modelo::Capacidades& capacidades,
               keldo_core::funcion::PedidoFuncion pedido,
               std::function<void(keldo_core::funcion::RespuestaFuncion)> listo) override;

 private:
  std::shared_ptr<keldo_funcion::Funciones> funciones_;
  std::unique_ptr<keldo_red::Piscina> hilos_;
};

// A failure reply: `estado`, a text/plain body "{estado} {texto}\n".
keldo_core::funcion::RespuestaFuncion falla(uint16_t estado, std::string_view texto);

}  // namespace keldo_funcion
