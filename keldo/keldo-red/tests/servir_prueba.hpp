// In-process requests for tests: a serving state from a configuration text, one request in,
// the whole response out (its body drained).
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "keldo_core/notacion.hpp"
#include "keldo_red/servir.hpp"

namespace keldo_red::prueba {

struct Obtenida {
  uint16_t estado = 0;
  std::vector<std::pair<std::string, std::string>> cabeceras;
  std::string cuerpo;

  // Looks the name up through the server's own header type, so letter case is treated as serving
  // treats it. The value is copied out because `c` is gone on return.
  std::optional<std::string> valor(std::string_view nombre) const {
    servir::Cabeceras c;
    for (const auto& [n, v] : cabeceras) c.anadir(n, v);
    auto v = c.valor(nombre);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }
  std::vector<std::string> nombres() const {
    std::vector<std::string> n;
    for (const auto& par : cabeceras) n.push_back(par.first);
    return n;
  }
};

// Polls a body to its end, sleeping while it is pending.
class Drenaje final : public cuerpo::Despertador {
 public:
  void despertar() noexcept override {
    // The flag is set under the lock, so a wake-up that comes between the poll and the wait is
    // still seen.
    std::lock_guard l(m_);
    despierto_ = true;
    cv_.notify_one();
  }
  std::string todo(cuerpo::Cuerpo& c) {
    std::string salida;
    for (;;) {
      cuerpo::Paso p = c.sondear(*this);
      if (p.clase == cuerpo::Paso::Clase::pendiente) {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return despierto_; });
        // Cleared before polling again, so the next pending step waits for a new wake-up. A stale
        // one costs just an extra poll.
        despierto_ = false;
      } else if (p.clase == cuerpo::Paso::Clase::datos) {
        salida += base::como_texto(p.datos);
      } else if (p.clase == cuerpo::Paso::Clase::fallo) {
        // The failure is recorded and the bytes read so far are returned, so the caller's checks
        // still run.
        ADD_FAILURE() << "body failed: " << p.error.message();
        return salida;
      } else if (p.clase == cuerpo::Paso::Clase::fin) {
        // A step of another kind, such as `cola`, matches no branch and the loop polls on.
        return salida;
      }
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool despierto_ = false;
};

inline Obtenida drenar(servir::Respuesta r) {
  Obtenida o{r.estado, r.cabeceras.pares(), {}};
  Drenaje d;
  o.cuerpo = d.todo(r.cuerpo);
  return o;
}

class Servidor {
 public:
  explicit Servidor(std::string_view config_texto, std::shared_ptr<estado::Comun> comun = estado::Comun::nuevo(2)) {
    auto config = keldo_core::notacion::leer_config(config_texto);
    if (!config) {
      // A constructor cannot return an error, so a bad configuration is recorded as a test failure
      // and `estado_` stays null.
      ADD_FAILURE() << mensaje(config.error());
      return;
    }
    auto e = estado::Estado::nuevo(*config, 1, std::move(comun), nullptr);
    if (!e) {
      for (const auto& m : e.error()) ADD_FAILURE() << m;
      return;
    }
    estado_ = std::make_shared<const estado::Estado>(std::move(*e));
    conexion_ = std::make_shared<servir::Conexion>();
    conexion_->remoto.ip = *keldo_core::red::Ip::leer("127.0.0.1");
  }

  const std::shared_ptr<const estado::Estado>& estado() const { return estado_; }

  // Blocks the calling thread until the answer arrives and returns it with its body still
  // undrained. Host goes in first, before the given headers.
  servir::Respuesta responder(std::string metodo, std::string destino,
                              std::vector<std::pair<std::string, std::string>> cabeceras = {},
                              std::string host = "prueba") const {
    servir::Solicitud s;
    s.metodo = std::move(metodo);
    s.destino = std::move(destino);
    s.cabeceras.anadir("Host", std::move(host));
    for (auto& [n, v] : cabeceras) s.cabeceras.anadir(std::move(n), std::move(v));
    std::mutex m;
    std::condition_variable cv;
    std::optional<servir::Respuesta> r;
    // The mutex is not held during this call, because the callback may run inside it, on this same
    // thread, as well as on another one.
    servir::atender(std::move(s), conexion_, estado_, [&](servir::Respuesta res) {
      // Notifying under the lock keeps the waiter from returning, and so destroying `cv` and `m`,
      // while the callback still uses them.
      std::lock_guard l(m);
      r = std::move(res);
      cv.notify_one();
    });
    std::unique_lock l(m);
    cv.wait(l, [&] { return r.has_value(); });
    return std::move(*r);
  }

  // The host is the default "prueba"; a test that needs another calls `responder` and drains the
  // result itself.
  Obtenida pedir(std::string metodo, std::string destino,
                 std::vector<std::pair<std::string, std::string>> cabeceras = {}) const {
    return drenar(responder(std::move(metodo), std::move(destino), std::move(cabeceras)));
  }
  Obtenida get(std::string destino, std::vector<std::pair<std::string, std::string>> cabeceras = {}) const {
    return pedir("GET", std::move(destino), std::move(cabeceras));
  }

 private:
  std::shared_ptr<const estado::Estado> estado_;
  std::shared_ptr<servir::Conexion> conexion_;
};

}  // namespace keldo_red::prueba
