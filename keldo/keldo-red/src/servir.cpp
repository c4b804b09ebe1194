#include "keldo_red/servir.hpp"

#include <algorithm>
#include <variant>

#include "keldo_red/archivos.hpp"
#include "keldo_red/reenviar.hpp"

namespace keldo_red::servir {
namespace {

namespace r = keldo_core::marcha::respuesta;

std::string en_minusculas(std::string_view t) {
  std::string s(t);
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; });
  return s;
}

// A file answer, or 404 when there was nothing to serve.
archivos::Listo o_404(Listo listo) {
  return [listo = std::move(listo)](std::optional<Respuesta> r) { listo(r ? std::move(*r) : simple(404)); };
}

void arbol(const r::Arbol& a, const Solicitud& s, const keldo_core::marcha::Decision& d, const estado::Estado& e,
           Listo listo) {
  std::optional<disco::PiezaArbol> pieza = e.arboles ? e.arboles->pieza(a.sitio, a.ruta) : std::nullopt;
  if (!pieza) return listo(simple(404));
  auto cabeceras = std::move(pieza->cabeceras);
  const bool inmutable = pieza->inmutable;
  // Trees are compressed when packed, never here.
  archivos::servir_pieza(
      archivos::Pieza(std::move(*pieza)), s.metodo, s.cabeceras, d.codificaciones, false, e.comun->entorno(),
      [listo = std::move(listo), cabeceras = std::move(cabeceras), inmutable](std::optional<Respuesta> r) {
        if (!r) return listo(simple(404));
        r->cabeceras.poner("Cache-Control", inmutable ? "public, max-age=31536000, immutable" : "no-cache");
        reenviar::aplicar(r->cabeceras, cabeceras);
        listo(std::move(*r));
      });
}

}  // namespace

Respuesta simple(uint16_t estado) { return Respuesta{estado, {}, cuerpo::vacio()}; }

Respuesta metodo_no(std::string_view permitidos) {
  Respuesta r = simple(405);
  r.cabeceras.anadir("Allow", std::string(permitidos));
  return r;
}

bool de_lectura(std::string_view metodo) { return metodo == "GET" || metodo == "HEAD"; }

std::string host_de(const Solicitud& s, const Conexion& c) {
  if (s.autoridad) return *s.autoridad;
  if (auto h = s.cabeceras.valor("host"); h && legible(*h)) return std::string(*h);
  if (c.tls && c.tls->nombre) return *c.tls->nombre;
  return {};
}

void ejecutar(Solicitud& s, const keldo_core::marcha::Decision& d, disco::MundoDisco& mundo, const estado::Estado& e,
              Listo listo) {
  const bool de_archivos = std::holds_alternative<r::Archivo>(d.respuesta) ||
                           std::holds_alternative<r::Listado>(d.respuesta) ||
                           std::holds_alternative<r::Arbol>(d.respuesta);
  if (de_archivos && !de_lectura(s.metodo)) return listo(metodo_no("GET, HEAD"));
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, r::Archivo>) {
          archivos::servir(mundo, k.raiz, k.ruta, s.metodo, s.cabeceras, d.codificaciones, e.comun->entorno(),
                           o_404(std::move(listo)));
        } else if constexpr (std::is_same_v<K, r::Listado>) {
          archivos::listado(mundo, k.raiz, k.ruta, e.comun->entorno(), o_404(std::move(listo)));
        } else if constexpr (std::is_same_v<K, r::Arbol>) {
          arbol(k, s, d, e, std::move(listo));
        } else if constexpr (std::is_same_v<K, r::Redirigir>) {
          Respuesta res = simple(k.codigo >= 100 && k.codigo <= 999 ? k.codigo : 302);
          if (valor_valido(k.a)) res.cabeceras.anadir("Location", k.a);
          listo(std::move(res));
        } else if constexpr (std::is_same_v<K, r::Responder>) {
          Respuesta res = simple(k.codigo >= 100 && k.codigo <= 999 ? k.codigo : 200);
          if (k.cuerpo) {
            const std::string tipo = k.tipo.value_or("text/plain; charset=utf-8");
            if (valor_valido(tipo)) res.cabeceras.anadir("Content-Type", tipo);
            res.cuerpo = cuerpo::texto(*k.cuerpo);
          }
          listo(std::move(res));
        } else if constexpr (std::is_same_v<K, r::Funcion>) {
          if (!e.comun->funciones) return listo(reenviar::respuesta(501, "las funciones no están encendidas"));
          listo(simple(501));
        } else if constexpr (std::is_same_v<K, r::NoEncontrado>) {
          listo(simple(404));
        } else if constexpr (std::is_same_v<K, r::Desviado>) {
          listo(simple(421));
        } else if constexpr (std::is_same_v<K, r::Mala>) {
          listo(simple(400));
        } else {
          listo(simple(501));
        }
      },
      d.respuesta);
}

void atender(Solicitud s, std::shared_ptr<const Conexion> conexion, std::shared_ptr<const estado::Estado> estado,
             Listo listo) {
  keldo_core::marcha::Pedido pedido;
  pedido.metodo = s.metodo;
  pedido.host = host_de(s, *conexion);
  pedido.uri = s.destino.empty() ? "/" : s.destino;
  // Values of one name together, names in order of first appearance, as a header map has them.
  const auto& pares = s.cabeceras.pares();
  std::vector<std::string> nombres;
  nombres.reserve(pares.size());
  for (const auto& par : pares) nombres.push_back(en_minusculas(par.first));
  std::vector<bool> tomado(pares.size(), false);
  for (size_t i = 0; i < pares.size(); ++i) {
    if (tomado[i]) continue;
    for (size_t j = i; j < pares.size(); ++j) {
      if (tomado[j] || nombres[j] != nombres[i]) continue;
      tomado[j] = true;
      if (legible(pares[j].second)) pedido.cabeceras.emplace_back(nombres[j], pares[j].second);
    }
  }
  pedido.origen = conexion->remoto.ip;
  pedido.tls = conexion->tls.has_value();

  disco::MundoDisco mundo(estado->arboles);
  keldo_core::traza::SinTraza traza;
  auto decision = std::make_shared<const keldo_core::marcha::Decision>(
      keldo_core::marcha::decidir(estado->config, pedido, mundo, traza));

  // Holds no state: a pool thread must never drop the last reference to the `Comun` whose
  // pool it runs on.
  auto rematar = [decision, conexion, listo = std::move(listo)](Respuesta res) {
    if (decision->ruta) reenviar::aplicar(res.cabeceras, decision->cabeceras_respuesta);
    if (!res.cabeceras.tiene("server")) res.cabeceras.anadir("Server", "keldo");
    if (conexion->tls && conexion->h3 && !res.cabeceras.tiene("alt-svc"))
      res.cabeceras.anadir("Alt-Svc", "h3=\":" + std::to_string(conexion->local.puerto) + "\"; ma=86400");
    listo(std::move(res));
  };
  ejecutar(s, *decision, mundo, *estado, std::move(rematar));
}

}  // namespace keldo_red::servir
