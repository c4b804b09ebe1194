// The renewal task: keeps a certificate in the set for every name of every `Auto` site. Each
// pass plans the names without a certificate or expiring within `renew_days`, orders them one
// at a time, backs off per name after a failure (3600 s doubling to 86400 s) and prints one
// "keldo: acme: …" line per outcome on standard error; between passes it sleeps 60 to 43200 s,
// or until the server reloads. It runs on a thread of its own (libcurl blocks) and ends with
// the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_acme/cliente.hpp"
#include "keldo_acme/http.hpp"
#include "keldo_acme/jws.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_red/estado.hpp"
#include "keldo_red/servidor.hpp"
#include "keldo_red/tls.hpp"

namespace keldo_acme::renovar {

// The account of "{state_dir}/acme/cuenta.pk8" (PKCS#8 DER, 0600). A missing file gets a new
// key, written atomically; a file that does not read or decode is reported and kept.
base::Resultado<jws::Cuenta, std::string> cuenta_en(const std::filesystem::path& state_dir);

struct Plan {
  std::vector<std::string> obtener;    // lower-cased, sorted, each once
  std::vector<std::string> comodines;  // "*.…" names, in configuration order
};
using Vence = std::function<std::optional<keldo_red::tls::Instante>(std::string_view)>;
// Names of `Auto` sites whose certificate is missing or expires at or before
// `ahora` + `dias` days; "localhost", "*.localhost", "*.test", "*" and IP addresses never.
Plan planear(const keldo_core::modelo::Config& config, const Vence& vence, keldo_red::tls::Instante ahora,
             uint32_t dias);

// Waits `dura` or until `aviso` is given; true when the signal ended it.
bool esperar(std::chrono::steady_clock::duration dura, keldo_red::Aviso& aviso);

struct Pasada {
  std::vector<std::string> nuevos;
  std::vector<std::string> mensajes;  // each printed after "keldo: acme: "
};

using Fuente = std::function<keldo_core::modelo::Config()>;

class Renovador {
 public:
  using Reloj = std::function<std::chrono::steady_clock::time_point()>;
  // What the task is started with; a reload changes none of it.
  struct Datos {
    std::string directorio;  // acme_directory
    std::filesystem::path state_dir;
    std::optional<std::string> email;
    std::shared_ptr<keldo_red::estado::Comun> comun;
    std::shared_ptr<keldo_red::tls::Certificados> certificados;
    std::shared_ptr<Http> http;
    uint32_t renew_days = 30;
    cliente::Desafio desafio = cliente::Desafio::Http01;
    Reloj reloj = [] { return std::chrono::steady_clock::now(); };
    std::chrono::milliseconds pausa{2000};  // between two polls of an order
  };
  struct Atraso {
    std::chrono::steady_clock::time_point proximo;
    std::chrono::seconds demora;
    bool general = false;  // only failures before any order so far: a reload forgets it
  };

  explicit Renovador(Datos datos) : d_(std::move(datos)) {}

  // One pass over `config`: first a line per wildcard name, in every pass. A failure before
  // any order (account, directory, registration) is one message more and backs off every due
  // name, like a failed order, until `recargada`.
  Pasada pasada(const keldo_core::modelo::Config& config);
  // The server reloaded, maybe because the operator mended the network or the account: names
  // backed off only by failures before any order are due again; a name whose own order failed
  // keeps its delay.
  void recargada();
  // Until the next backoff entry falls due, within 60 to 43200 s.
  std::chrono::seconds sueno() const;
  // Passes and waits until `parada` is requested (the stopper then gives `aviso` to wake it).
  void correr(const Fuente& fuente, keldo_red::Aviso& aviso, std::stop_token parada);

  const std::unordered_map<std::string, Atraso>& atrasos() const { return atrasos_; }

 private:
  void fallo(const std::string& nombre, bool general);

  Datos d_;
  std::unordered_map<std::string, Atraso> atrasos_;
};

// The task on its own thread. Dropping it stops the request under way (through the stop source
// the HTTP client was built with), wakes the wait and joins.
class Tarea {
 public:
  Tarea(Renovador renovador, Fuente fuente, keldo_red::Aviso& aviso, std::stop_source parada);
  ~Tarea();
  Tarea(const Tarea&) = delete;
  Tarea& operator=(const Tarea&) = delete;

 private:
  keldo_red::Aviso& aviso_;
  std::stop_source parada_;
  std::thread hilo_;
};

}  // namespace keldo_acme::renovar
