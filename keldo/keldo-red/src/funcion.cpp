// Gathering the body is a coroutine on the upstream runtime, so no thread waits on a slow
// client; the call itself runs wherever the runtime puts it (threads of its own).
#include "funcion.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "http/tirador.hpp"
#include "keldo_red/acceso.hpp"
#include "keldo_red/reenviar.hpp"
#include "proxy/motor.hpp"

namespace keldo_red::servir {
namespace {

namespace asio = boost::asio;
using keldo_core::funcion::PedidoFuncion;

// The client as the site's log would write it; truncated when the site names no log it knows.
std::string cliente_de(const estado::Estado& e, const keldo_core::marcha::Decision& d, const Ip& cliente) {
  acceso::Privacidad modo = acceso::Privacidad::Truncated;
  if (d.sitio) {
    if (const auto& log = e.config.sites[*d.sitio].log) {
      for (const auto& r : e.config.logs)
        if (r.name == *log) modo = static_cast<acceso::Privacidad>(r.ip);
    }
  }
  return acceso::truncar(acceso::Ip{cliente.v6, cliente.octetos}, modo).value_or("");
}

struct Llamada {
  std::shared_ptr<estado::Funciones> funciones;
  std::string modulo;
  keldo_core::modelo::Capacidades capacidades;
  PedidoFuncion pedido;
  cuerpo::Cuerpo cuerpo;
  uint64_t tope = 0;
  Listo listo;
};

asio::awaitable<void> reunir_y_llamar(std::shared_ptr<Llamada> l) {
  {
    cuerpo::Tirador tirador(std::move(l->cuerpo));
    for (;;) {
      cuerpo::Paso paso = co_await tirador.siguiente();
      if (paso.clase == cuerpo::Paso::Clase::datos) {
        if (l->pedido.cuerpo.size() + paso.datos.size() > l->tope) co_return l->listo(simple(413));
        l->pedido.cuerpo.insert(l->pedido.cuerpo.end(), paso.datos.begin(), paso.datos.end());
      } else if (paso.clase == cuerpo::Paso::Clase::fallo) {
        co_return l->listo(simple(codigo_de_corte(paso.error)));
      } else if (paso.clase == cuerpo::Paso::Clase::fin) {
        break;
      }
    }
  }
  l->funciones->atender(l->modulo, l->capacidades, std::move(l->pedido),
                        [listo = std::move(l->listo)](keldo_core::funcion::RespuestaFuncion r) {
                          listo(de_funcion(std::move(r)));
                        });
}

}  // namespace

Respuesta de_funcion(keldo_core::funcion::RespuestaFuncion r) {
  Respuesta res = simple(r.estado >= 100 && r.estado <= 999 ? r.estado : 500);
  for (auto& [nombre, valor] : r.cabeceras)
    if (nombre_valido(nombre) && valor_valido(valor)) res.cabeceras.poner(nombre, std::move(valor));
  res.cuerpo = cuerpo::lleno(std::move(r.cuerpo));
  return res;
}

void funcion(const keldo_core::marcha::respuesta::Funcion& k, Solicitud& s, const keldo_core::marcha::Decision& d,
             const estado::Estado& e, std::string_view host, const Ip& cliente, Listo listo) {
  if (!e.comun->funciones) return listo(reenviar::respuesta(501, "las funciones no están encendidas"));
  const uint64_t tope = e.config.limits.max_body_bytes;
  if (auto largo = largo_declarado(s); largo && *largo > tope) return listo(simple(413));
  auto l = std::make_shared<Llamada>();
  l->funciones = e.comun->funciones;
  l->modulo = k.modulo;
  l->capacidades = k.capacidades;
  l->tope = tope;
  l->listo = std::move(listo);
  PedidoFuncion& p = l->pedido;
  p.metodo = s.metodo;
  p.host = keldo_core::marcha::host_canonico(host);
  p.ruta = d.camino;
  p.consulta = d.consulta;
  for (const auto& [nombre, valor] : s.cabeceras.pares())
    if (legible(valor)) p.cabeceras.emplace_back(minusculas(nombre), valor);
  p.cliente = cliente_de(e, d, cliente);
  l->cuerpo = std::move(s.cuerpo);
  asio::co_spawn(motor::hebra(), reunir_y_llamar(std::move(l)), asio::detached);
}

}  // namespace keldo_red::servir
