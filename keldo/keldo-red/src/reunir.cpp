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
template <class Contenedor>
using Listo = std::function<void(base::Resultado<Contenedor, std::error_code>)>;

template <class Contenedor>
asio::awaitable<void> tirar(cuerpo::Cuerpo cuerpo, std::optional<uint64_t> declarado,
                            std::shared_ptr<Listo<Contenedor>> listo) {
  Contenedor todo;
  // Under the cap (checked before): growing by doubling would copy a large body over and over.
  if (declarado) todo.reserve(static_cast<std::size_t>(*declarado));
  {
    cuerpo::Tirador tirador(std::move(cuerpo));
    for (;;) {
      cuerpo::Paso paso = co_await tirador.siguiente();
      if (paso.clase == cuerpo::Paso::Clase::datos) {
        const auto* d = reinterpret_cast<const typename Contenedor::value_type*>(paso.datos.data());
        todo.insert(todo.end(), d, d + paso.datos.size());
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

template <class Contenedor>
void reunir(cuerpo::Cuerpo cuerpo, std::optional<uint64_t> declarado, const Reglas& reglas,
            Listo<Contenedor> listo) {
  if (declarado && *declarado > reglas.tope) return listo(base::fallo(hacer_error(Corte::Grande)));
  if (cuerpo.terminado()) return listo(Contenedor{});  // nothing to wait for: no hop to another thread
  auto vigilado = cuerpo::hacer<Vigilado>(std::move(cuerpo), reglas);
  asio::co_spawn(motor::hebra(),
                 tirar<Contenedor>(std::move(vigilado), declarado,
                                   std::make_shared<Listo<Contenedor>>(std::move(listo))),
                 asio::detached);
}

template void reunir<base::Bytes>(cuerpo::Cuerpo, std::optional<uint64_t>, const Reglas&, Listo<base::Bytes>);
template void reunir<std::string>(cuerpo::Cuerpo, std::optional<uint64_t>, const Reglas&, Listo<std::string>);

}  // namespace keldo_red::vigia
