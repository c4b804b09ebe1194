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
using Trozo = std::function<void(base::VistaBytes)>;
using Fin = std::function<void(base::Resultado<void, std::error_code>)>;

asio::awaitable<void> tirar(cuerpo::Cuerpo cuerpo, std::shared_ptr<Trozo> trozo, std::shared_ptr<Fin> listo) {
  base::Resultado<void, std::error_code> final;
  {
    cuerpo::Tirador tirador(std::move(cuerpo));
    for (;;) {
      cuerpo::Paso paso = co_await tirador.siguiente();
      if (paso.clase == cuerpo::Paso::Clase::datos) {
        (*trozo)(paso.datos);
      } else if (paso.clase == cuerpo::Paso::Clase::fallo) {
        final = base::fallo(paso.error);
        break;
      } else if (paso.clase == cuerpo::Paso::Clase::fin) {
        break;
      }
    }
  }
  (*listo)(std::move(final));
}

}  // namespace

void verter(cuerpo::Cuerpo cuerpo, std::optional<uint64_t> declarado, const Reglas& reglas, Trozo trozo, Fin listo) {
  if (declarado && *declarado > reglas.tope) return listo(base::fallo(hacer_error(Corte::Grande)));
  if (cuerpo.terminado()) return listo({});  // nothing to wait for: no hop to another thread
  auto vigilado = cuerpo::hacer<Vigilado>(std::move(cuerpo), reglas);
  asio::co_spawn(motor::hebra(),
                 tirar(std::move(vigilado), std::make_shared<Trozo>(std::move(trozo)),
                       std::make_shared<Fin>(std::move(listo))),
                 asio::detached);
}

template <class Contenedor>
void reunir(cuerpo::Cuerpo cuerpo, std::optional<uint64_t> declarado, const Reglas& reglas,
            std::function<void(base::Resultado<Contenedor, std::error_code>)> listo) {
  auto todo = std::make_shared<Contenedor>();
  // Under the cap only: growing by doubling would copy a large body over and over.
  if (declarado && *declarado <= reglas.tope && !cuerpo.terminado())
    todo->reserve(static_cast<std::size_t>(*declarado));
  verter(
      std::move(cuerpo), declarado, reglas,
      [todo](base::VistaBytes d) {
        const auto* b = reinterpret_cast<const typename Contenedor::value_type*>(d.data());
        todo->insert(todo->end(), b, b + d.size());
      },
      [todo, listo = std::move(listo)](base::Resultado<void, std::error_code> fin) {
        if (!fin) return listo(base::fallo(std::move(fin).error()));
        listo(std::move(*todo));
      });
}

template void reunir<base::Bytes>(cuerpo::Cuerpo, std::optional<uint64_t>, const Reglas&,
                                  std::function<void(base::Resultado<base::Bytes, std::error_code>)>);
template void reunir<std::string>(cuerpo::Cuerpo, std::optional<uint64_t>, const Reglas&,
                                  std::function<void(base::Resultado<std::string, std::error_code>)>);

}  // namespace keldo_red::vigia
