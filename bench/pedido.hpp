// What the in-process serving benchmarks time: one GET through `servir::atender`, waited for,
// and its whole body pulled, over a connection from 127.0.0.1.
#pragma once

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "keldo_red/servir.hpp"

namespace bench_pedido {

// Sends a GET straight to servir::atender, waits for the answer and drains its body, keeping just
// the status and the number of bytes. medir repeats this over one connection and one server state,
// and turns the total into a throughput. The connection comes from conexion_local or from the
// caller.
struct Respondido {
  std::uint16_t estado = 0;
  std::size_t bytes = 0;
};

// Turns the callback of atender into a blocking call. The callback writes to locals of this frame
// by reference, so the function must not return before it has run; the wait on r ensures that.
inline Respondido pedir(const std::shared_ptr<const keldo_red::servir::Conexion>& conexion,
                        const std::shared_ptr<const keldo_red::estado::Estado>& estado, const std::string& ruta,
                        const std::string& accept, keldo_red::cuerpo::Espera& espera) {
  using namespace keldo_red;
  servir::Solicitud s;
  s.metodo = "GET";
  s.destino = ruta;
  s.cabeceras.anadir("Host", "bench");
  s.cabeceras.anadir("User-Agent", "bench/1.0");
  // An empty accept leaves the header out altogether, rather than sending it with no value.
  if (!accept.empty()) s.cabeceras.anadir("Accept-Encoding", accept);
  std::optional<servir::Respuesta> r;
  std::mutex m;
  std::condition_variable cv;
  servir::atender(std::move(s), conexion, estado, [&](servir::Respuesta res) {
    std::lock_guard l(m);
    r = std::move(res);
    // Notifying under the lock matters: the waiter cannot see r and leave, destroying cv, until
    // this call has returned.
    cv.notify_one();
  });
  {
    std::unique_lock l(m);
    // The predicate covers spurious wake-ups and also an answer that arrived before the wait
    // began, even on this same thread.
    cv.wait(l, [&] { return r.has_value(); });
  }
  Respondido hecho{r->estado, 0};
  // Pending means wait on espera and poll again; data is counted and dropped; any other class ends
  // the loop.
  for (;;) {
    cuerpo::Paso p = r->cuerpo.sondear(espera);
    if (p.clase == cuerpo::Paso::Clase::pendiente)
      espera.esperar();
    else if (p.clase == cuerpo::Paso::Clase::datos)
      hecho.bytes += p.datos.size();
    else
      break;
  }
  return hecho;
}

inline std::shared_ptr<const keldo_red::servir::Conexion> conexion_local() {
  auto c = std::make_shared<keldo_red::servir::Conexion>();
  c->remoto.ip = *keldo_core::red::Ip::leer("127.0.0.1");
  return c;
}

// Times GET `ruta` until the benchmark has enough runs; every answer must be a 200.
inline void medir(benchmark::State& state, const std::shared_ptr<const keldo_red::servir::Conexion>& conexion,
                  const std::shared_ptr<const keldo_red::estado::Estado>& estado, const std::string& ruta,
                  const std::string& accept) {
  // One Espera serves all the requests of the run, so creating it is not timed.
  keldo_red::cuerpo::Espera espera;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = pedir(conexion, estado, ruta, accept, espera);
    // The error ends the loop at its next step; the rest of this pass still runs.
    if (r.estado != 200) state.SkipWithError("not 200");
    bytes += r.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

}  // namespace bench_pedido
