// The body is pulled by a coroutine where the proxy would pull it (the caller's loop, see `motor`),
// so a slow client costs a suspended coroutine rather than a thread.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "http/tirador.hpp"
#include "keldo_red/vigia.hpp"
#include "proxy/motor.hpp"

namespace keldo_red::vigia {
namespace {

namespace asio = boost::asio;
using Listo = std::function<void(base::Resultado<base::Bytes, std::error_code>)>;

asio::awaitable<void> tirar(cuerpo::Cuerpo cuerpo, std::shared_ptr<Listo> listo) {
  base::Bytes todo;
  {
    cuerpo::Tirador tirador(std::move(cuerpo));
    for (;;) {
      cuerpo::Paso paso = co_await tirador.siguiente();
      if (paso.clase == cuerpo::Paso::Clase::datos) {
        todo.insert(todo.end(), paso.datos.begin(), paso.datos.end());
      } else if (paso.clase == cuerpo::Paso::Clase::fallo) {
        co_return (*listo)(base::fallo(paso.error));
      } else if (paso.clase == cuerpo::Paso::Clase::fin) {
        break;
      }
    }
  }
  (*listo)(std::move(todo));
}

}  // namespace

void reunir(cuerpo::Cuerpo cuerpo, std::optional<uint64_t> declarado, const Reglas& reglas, Listo listo) {
  if (declarado && *declarado > reglas.tope) return listo(base::fallo(hacer_error(Corte::Grande)));
  if (cuerpo.terminado()) return listo(base::Bytes{});  // nothing to wait for: no hop to another thread
  auto vigilado = cuerpo::hacer<Vigilado>(std::move(cuerpo), reglas);
  asio::co_spawn(motor::hebra(), tirar(std::move(vigilado), std::make_shared<Listo>(std::move(listo))),
                 asio::detached);
}

}  // namespace keldo_red::vigia
