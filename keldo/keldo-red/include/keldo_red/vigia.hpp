// The request-body guard. `Vigilado` wraps a request body and cuts it when it grows past a byte
// cap (`Corte::Grande`; exactly the cap still passes, and the chunk that crosses it is never
// delivered) or when, while its reader waits, it has delivered less than `ritmo_minimo` ×
// (elapsed − `gracia`) bytes (`Corte::Lento`; a rate of 0 turns that rule off). A cut is a
// `fallo` of the body whose error belongs to `categoria_corte()`; `corte_en` reads it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "keldo_core/modelo.hpp"
#include "keldo_red/cuerpo.hpp"

namespace keldo_red::vigia {

enum class Corte : uint8_t { Lento = 1, Grande = 2 };

const std::error_category& categoria_corte();
std::error_code hacer_error(Corte c);
std::optional<Corte> corte_en(const std::error_code& error);
std::string mensaje(Corte c);     // "el cuerpo llega más lento que el ritmo mínimo", "el cuerpo pasa del tope"
std::string depuracion(Corte c);  // "Lento", "Grande"

struct Reglas {
  uint64_t ritmo_minimo = 500;  // bytes per second; 0: no rate rule
  uint64_t tope = 10485760;     // largest body accepted
  std::chrono::nanoseconds gracia = std::chrono::seconds(20);

  // From the limits of the snapshot a request is served with (`body_timeout` 0 counts as 1 s).
  static Reglas de(const keldo_core::modelo::Limites& limites);
};

// The error of a connection whose deadline passed: timed out, "conexión inactiva".
std::error_code vencida();

// Gathers a whole request body under `reglas` (its cap, its rate) and the connection's own
// deadlines, with no thread waiting on a slow client. `listo` runs once, on the caller's event
// loop (on the upstream runtime when the caller runs on none): with every byte, or with the error that ended the body early (a cut of this guard
// when too big or too slow; `servir::codigo_de_corte` turns it into a status). A declared
// length over the cap, or a body already over (none was sent), is answered at once, on the
// caller's thread.
// The bytes are gathered straight into the container `listo` takes (`base::Bytes` or
// `std::string`), with room made at once for a declared length under the cap.
template <class Contenedor>
void reunir(cuerpo::Cuerpo cuerpo, std::optional<uint64_t> declarado, const Reglas& reglas,
            std::function<void(base::Resultado<Contenedor, std::error_code>)> listo);

// As `reunir`, but each chunk goes to `trozo` as it arrives instead of being gathered, so that a
// large body needs no room of its size: `trozo` runs on that same loop, one chunk at a time, and
// the view it gets is valid only during the call. `listo` then gets the end of the body or the
// error that ended it early; after an error `trozo` is not called again.
void verter(cuerpo::Cuerpo cuerpo, std::optional<uint64_t> declarado, const Reglas& reglas,
            std::function<void(base::VistaBytes)> trozo,
            std::function<void(base::Resultado<void, std::error_code>)> listo);

class Vigilado final : public cuerpo::Fuente {
 public:
  Vigilado(cuerpo::Cuerpo cuerpo, const Reglas& reglas);
  ~Vigilado() override;

  cuerpo::Paso sondear(cuerpo::Despertador& despertador) override;
  bool terminado() const override;
  cuerpo::Medida medida() const override;

  // `al_fin(true)` once the body is over (end, failure, cut or deadline); at once when it
  // already is. A later call replaces the earlier callback, which gets `false`, as it does
  // when the guard is dropped first.
  void al_terminar(std::function<void(bool)> al_fin);

  uint64_t leidos() const { return leidos_; }

 private:
  struct Plazo;
  void acabar();

  const std::chrono::steady_clock::time_point inicio_;
  const Reglas reglas_;
  cuerpo::Cuerpo cuerpo_;
  std::chrono::steady_clock::time_point limite_;
  uint64_t leidos_ = 0;
  bool terminado_ = false;
  std::function<void(bool)> aviso_;
  std::shared_ptr<Plazo> plazo_;  // wakes a waiting reader at the deadline
};

}  // namespace keldo_red::vigia
