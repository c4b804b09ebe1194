// The body is gathered by `vigia::reunir`, so no thread waits on a slow client; the call itself
// runs wherever the runtime puts it (threads of its own).
#include "funcion.hpp"

#include "keldo_red/acceso.hpp"
#include "keldo_red/reenviar.hpp"
#include "keldo_red/vigia.hpp"

namespace keldo_red::servir {
namespace {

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
  PedidoFuncion p;
  p.metodo = s.metodo;
  p.host = keldo_core::marcha::host_canonico(host);
  p.ruta = d.camino;
  p.consulta = d.consulta;
  for (const auto& [nombre, valor] : s.cabeceras.pares())
    if (legible(valor)) p.cabeceras.emplace_back(minusculas(nombre), valor);
  p.cliente = cliente_de(e, d, cliente);
  // The body already runs under the snapshot's deadlines and rate; here only its cap counts.
  vigia::Reglas reglas{.ritmo_minimo = 0, .tope = e.config.limits.max_body_bytes};
  vigia::reunir<base::Bytes>(std::move(s.cuerpo), largo_declarado(s), reglas,
                [funciones = e.comun->funciones, modulo = k.modulo, capacidades = k.capacidades,
                 p = std::move(p), listo = std::move(listo)](base::Resultado<base::Bytes, std::error_code> r) mutable {
                  if (!r) return listo(simple(codigo_de_corte(r.error())));
                  p.cuerpo = std::move(*r);
                  funciones->atender(modulo, capacidades, std::move(p),
                                     [listo = std::move(listo)](keldo_core::funcion::RespuestaFuncion f) {
                                       listo(de_funcion(std::move(f)));
                                     });
                });
}

}  // namespace keldo_red::servir
