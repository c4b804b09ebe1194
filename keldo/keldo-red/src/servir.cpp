#include "keldo_red/servir.hpp"

#include "funcion.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>
#include <type_traits>
#include <variant>

#include "base/copia_de_hilo.hpp"
#include "keldo_red/archivos.hpp"
#include "keldo_red/desafio.hpp"
#include "keldo_red/fcgi.hpp"
#include "keldo_red/reenviar.hpp"
#include "keldo_red/vigia.hpp"

namespace keldo_red::servir {
namespace {

namespace r = keldo_core::marcha::respuesta;


// A file answer, or 404 when there was nothing to serve.
archivos::Listo o_404(Listo listo) {
  // Handed on as it lies: a conditional expression would move it into a temporary first.
  return [listo = std::move(listo)](std::optional<Respuesta> r) {
    if (r) return listo(std::move(*r));
    listo(simple(404));
  };
}

void arbol(const r::Arbol& a, const Solicitud& s, const keldo_core::marcha::Decision& d, const disco::MundoDisco& mundo,
           const estado::Estado& e, Listo listo) {
  std::optional<disco::PiezaArbol> pieza = mundo.pieza_arbol(a.sitio, a.ruta);
  if (!pieza) return listo(simple(404));
  auto cabeceras = std::move(pieza->cabeceras);
  const bool inmutable = pieza->inmutable;
  // Trees are compressed when packed, never here. The slice moves the piece's own fields alone.
  archivos::servir_pieza(
      archivos::Pieza(std::move(*pieza)), std::move(pieza->abierto), s.metodo, s.cabeceras, d.codificaciones, false, e.comun->entorno(),
      [listo = std::move(listo), cabeceras = std::move(cabeceras), inmutable](std::optional<Respuesta> r) {
        if (!r) return listo(simple(404));
        r->cabeceras.poner("Cache-Control", inmutable ? "public, max-age=31536000, immutable" : "no-cache");
        reenviar::aplicar(r->cabeceras, cabeceras);
        listo(std::move(*r));
      });
}

// The page that makes a browser without a pass work for one; it comes back to the same target.
Respuesta desafio_pagina(const r::Desafio& k, const Solicitud& s, const estado::Estado& e, const Ip& cliente) {
  const std::string reto = desafio::emitir_reto(e.comun->llave, cliente, k.bits, k.vida, desafio::ahora());
  const std::string locale = desafio::idioma(s.cabeceras.texto("accept-language"));
  Respuesta res = simple(200);
  res.cabeceras.anadir("Content-Type", "text/html; charset=utf-8");
  res.cabeceras.anadir("Cache-Control", "no-store");
  res.cabeceras.anadir("X-Robots-Tag", "noindex");
  res.cuerpo = cuerpo::texto(desafio::pagina(reto, k.bits, locale, s.destino.empty() ? "/" : s.destino));
  return res;
}

void proxy(const r::Reenviar& k, Solicitud& s, const keldo_core::marcha::Decision& d, const estado::Estado& e,
           const Conexion& c, std::string_view host, Listo listo) {
  const auto& limites = e.config.limits;
  if (auto largo = largo_declarado(s); largo && *largo > limites.max_body_bytes) return listo(simple(413));
  // Built whole: a default-made one would make a distributor (and its pool) of its own per request
  // only to drop it for the state's.
  reenviar::Encargo encargo{
      .destinos = k.destinos,
      .reparto = k.reparto,
      .camino = d.camino,
      .consulta = d.consulta,
      .reglas = d.cabeceras_pedido,
      .sello = {c.remoto.ip, c.tls.has_value(), reenviar::es_confiable(c.remoto.ip, e.config.trusted_proxies),
                std::string(host)},
      .tope_cuerpo = limites.max_body_bytes,
      .inactividad = limites.idle_timeout,
      .bytes_cabeza = limites.max_header_bytes,
      .repartidor = e.repartidor.de_este_hilo(),
      .tuneles = base::copia_de_hilo(e.comun->tuneles),
  };
  reenviar::reenviar(std::move(s), std::move(encargo), std::move(listo));
}

void fastcgi(const r::FastCgi& k, Solicitud& s, const keldo_core::marcha::Decision& d, disco::MundoDisco& mundo,
             const estado::Estado& e, const Conexion& c, std::string_view host, Listo listo) {
  fcgi::Encargo encargo{k.destino,
                        k.raiz,
                        k.guion,
                        k.resto,
                        d.consulta,
                        keldo_core::marcha::host_canonico(host),
                        c,
                        e.config.limits.max_body_bytes,
                        e.config.limits.idle_timeout};
  // The walk's own look at the script, kept by the world: no system call here.
  encargo.guion_visto = mundo.existe(keldo_core::modelo::Raiz{keldo_core::modelo::Raiz::Tipo::Dir, k.raiz}, k.guion) ==
                        keldo_core::marcha::Tipo::Archivo;
  fcgi::pedir(std::move(s), std::move(encargo), std::move(listo));
}

}  // namespace

Respuesta simple(uint16_t estado) { return Respuesta{estado, {}, cuerpo::vacio(), {}, {}}; }

uint16_t codigo_de_corte(const std::error_code& error) {
  const auto c = vigia::corte_en(error);
  return c && *c == vigia::Corte::Lento ? 408 : 413;
}

std::optional<uint64_t> largo_declarado(const Solicitud& s) {
  const auto v = s.cabeceras.texto("content-length");
  if (!v || v->empty()) return std::nullopt;
  uint64_t n = 0;
  for (char ch : *v) {
    if (ch < '0' || ch > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(ch - '0');
  }
  return n;
}

Respuesta metodo_no(std::string_view permitidos) {
  Respuesta r = simple(405);
  r.cabeceras.anadir("Allow", std::string(permitidos));
  return r;
}

bool de_lectura(std::string_view metodo) { return metodo == "GET" || metodo == "HEAD"; }

namespace {

// Two names for the host in one request (an absolute-form target or :authority beside a Host
// field that names another) would let the walk, the log and an upstream each pick a different one.
bool dos_hosts(const Solicitud& s) {
  if (!s.autoridad) return false;
  const std::string autoridad = keldo_core::marcha::host_canonico(*s.autoridad);
  for (const auto& [nombre, valor] : s.cabeceras.pares())
    if (igual_sin_caso(nombre, "host") && keldo_core::marcha::host_canonico(valor) != autoridad) return true;
  return false;
}

}  // namespace

std::string host_de(const Solicitud& s, const Conexion& c) {
  if (s.autoridad) return *s.autoridad;
  if (auto h = s.cabeceras.valor("host"); h && legible(*h)) return std::string(*h);
  if (c.tls && c.tls->nombre) return *c.tls->nombre;
  return {};
}

void ejecutar(Solicitud& s, const keldo_core::marcha::Decision& d, disco::MundoDisco& mundo, const estado::Estado& e,
              const Conexion& c, std::string_view host, const Ip& cliente, Listo listo) {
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
          arbol(k, s, d, mundo, e, std::move(listo));
        } else if constexpr (std::is_same_v<K, r::Reenviar>) {
          proxy(k, s, d, e, c, host, std::move(listo));
        } else if constexpr (std::is_same_v<K, r::FastCgi>) {
          fastcgi(k, s, d, mundo, e, c, host, std::move(listo));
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
          funcion(k, s, d, e, host, cliente, std::move(listo));
        } else if constexpr (std::is_same_v<K, r::Desafio>) {
          listo(desafio_pagina(k, s, e, cliente));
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

namespace {

constexpr std::string_view kAcme = "/.well-known/acme-challenge/";

// The protection refusals: an empty body and the one header that says what to do next.
Respuesta rechazo(uint16_t estado, std::string_view nombre, std::string_view valor) {
  Respuesta r = simple(estado);
  r.cabeceras.anadir_copia(nombre, valor);
  return r;
}

bool de_confianza(const estado::Estado& e, const Ip& ip) { return reenviar::es_confiable(ip, e.config.trusted_proxies); }


topes::Ip a_topes(const Ip& ip) { return topes::Ip{ip.v6, ip.octetos}; }
acceso::Ip a_acceso(const Ip& ip) { return acceso::Ip{ip.v6, ip.octetos}; }

std::string_view proto_de(Version v) {
  switch (v) {
    case Version::Http10:
      return "HTTP/1.0";
    case Version::Http2:
      return "HTTP/2.0";
    case Version::Http3:
      return "HTTP/3.0";
    default:
      return "HTTP/1.1";
  }
}

// Labels in the order of the decision's response variants.
constexpr std::string_view kTerminales[] = {"archivos",  "listado", "arbol",   "reenviar",      "fastcgi",  "redirigir",
                                            "responder", "funcion", "desafio", "no-encontrado", "desviado", "mala"};

std::optional<std::string> texto_de(const Cabeceras& c, std::string_view nombre) {
  auto v = c.texto(nombre);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// What a log record needs that is known when the response head is ready.
struct Captura {
  acceso::Escritor escritor;
  std::optional<uint64_t> ruta;
  std::string sitio, host, uri, metodo;
  std::optional<std::string> agente, referente, tipo, destino;
  std::shared_ptr<const Conexion> conexion;
  std::string_view proto, terminal;
  std::chrono::steady_clock::time_point inicio;
  double ts = 0.0;
  uint16_t estado = 0;
  Ip cliente;

  void escribir(uint64_t tamano) const {
    acceso::Linea l;
    l.ruta = ruta;
    l.remoto = acceso::DireccionSocket{a_acceso(conexion->remoto.ip), conexion->remoto.puerto};
    l.sitio = sitio;
    l.proto = proto;
    l.metodo = metodo;
    l.host = host;
    l.uri = uri;
    l.terminal = terminal;
    l.ts = ts;
    l.agente = agente;
    l.referente = referente;
    if (const auto& t = conexion->tls) {
      l.tls = std::pair<std::string_view, std::string_view>(t->protocolo ? *t->protocolo : std::string_view(),
                                                            t->nombre ? *t->nombre : std::string_view());
      if (t->ja4) l.ja4 = *t->ja4;
    }
    l.duracion = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    l.tamano = tamano;
    l.tipo = tipo;
    l.destino = destino;
    l.estado = estado;
    l.cliente = a_acceso(cliente);
    escritor.escribir(l);
  }
};

}  // namespace

Ip cliente_real(const keldo_core::marcha::Pedido& pedido, const estado::Estado& e) {
  const Ip par = pedido.origen;
  if (!de_confianza(e, par)) return par;
  // Each proxy appends the address it saw; walking from the right, the first address no
  // proxy of ours vouches for is the client. Entries further left are whatever the client
  // chose to send.
  std::vector<std::string_view> entradas;
  for (const auto& [nombre, valor] : pedido.cabeceras) {
    if (nombre != "x-forwarded-for") continue;
    std::string_view resto = valor;
    while (true) {
      const size_t coma = resto.find(',');
      entradas.push_back(sin_blancos(resto.substr(0, coma)));
      if (coma == std::string_view::npos) break;
      resto.remove_prefix(coma + 1);
    }
  }
  Ip cliente = par;
  for (auto it = entradas.rbegin(); it != entradas.rend(); ++it) {
    auto ip = Ip::leer(*it);
    if (!ip) break;  // an entry that is not an address vouches for nothing to its left
    cliente = ip->sin_mapeo();
    if (!de_confianza(e, cliente)) break;
  }
  return cliente;
}

bool detras_de_tls(const Solicitud& s, const Conexion& c, const estado::Estado& e) {
  if (!de_confianza(e, c.remoto.ip)) return false;
  auto proto = s.cabeceras.texto("x-forwarded-proto");
  if (!proto) return false;
  const std::string_view v = sin_blancos(*proto);
  return v.size() == 5 && minusculas(v) == "https";
}

void chocar(const estado::Estado& e, const Ip& ip) {
  const auto& l = e.config.limits;
  const auto& topes = e.comun->topes;
  if (!topes->choque(a_topes(ip), l.ban_after, topes::duracion_de_castigo(l.ban_secs)) || !l.ban_file) return;
  auto escribir = [topes, ruta = *l.ban_file] { (void)topes->escribir_lista(ruta); };
  if (e.comun->piscina)
    e.comun->piscina->enviar(std::move(escribir));
  else
    std::thread(std::move(escribir)).detach();
}

namespace {

// Counts the data bytes handed out and reports the count once: at the end, at an error, or
// when dropped before either. The report is kept as its own type, so a logged request boxes no
// callable of its own.
template <class AlFin>
class Contado final : public cuerpo::Envoltorio {
 public:
  Contado(cuerpo::Cuerpo dentro, AlFin al_fin) : Envoltorio(std::move(dentro)), al_fin_(std::move(al_fin)) {}
  ~Contado() override { rematar(); }
  cuerpo::Paso sondear(cuerpo::Despertador& despertador) override {
    cuerpo::Paso p = dentro_.sondear(despertador);
    if (p.clase == cuerpo::Paso::Clase::datos) total_ += p.datos.size();
    if (p.clase == cuerpo::Paso::Clase::fin || p.clase == cuerpo::Paso::Clase::fallo) rematar();
    return p;
  }
  // Counting does not change bytes: a file body may still be sent without a copy.
  std::optional<cuerpo::TramoArchivo> tramo_archivo() override { return dentro_.tramo_archivo(); }
  void tomado(uint64_t n) override {
    dentro_.tomado(n);
    total_ += n;
  }
  void soltado() override { dentro_.soltado(); }

 private:
  void rematar() {
    if (!al_fin_) return;
    AlFin f = std::move(*al_fin_);
    al_fin_.reset();
    f(total_);
  }
  std::optional<AlFin> al_fin_;
  uint64_t total_ = 0;
};

// Becomes `f`'s result where it is made: `make_shared` given one builds the result in its own
// block, with no move of a finished value into it.
template <class F>
struct EnSitio {
  F f;
  operator std::invoke_result_t<F&>() { return f(); }
};
template <class F>
EnSitio(F) -> EnSitio<F>;

// `cuerpo` counting the data bytes it yields; `al_fin` gets the count once, at the end of the
// body, at its error, or when the body is dropped before either.
template <class AlFin>
cuerpo::Cuerpo contar(cuerpo::Cuerpo cuerpo, AlFin al_fin) {
  return cuerpo::hacer<Contado<AlFin>>(std::move(cuerpo), std::move(al_fin));
}

}  // namespace

void atender(Solicitud&& s, const std::shared_ptr<const Conexion>& conexion,
             const std::shared_ptr<const estado::Estado>& estado, Listo listo) {
  const auto inicio = std::chrono::steady_clock::now();
  std::optional<estado::Permisos::Permiso> permiso;
  if (estado->permisos) {
    permiso = estado->permisos->tomar();
    if (!permiso) return listo(rechazo(503, "Retry-After", "1"));
  }
  if (dos_hosts(s)) return listo(simple(400));
  if (!s.cuerpo.terminado())
    s.cuerpo = cuerpo::hacer<vigia::Vigilado>(std::move(s.cuerpo), vigia::Reglas::de(estado->config.limits));
  const estado::Comun& comun = *estado->comun;

  keldo_core::marcha::Pedido pedido;
  pedido.metodo = s.metodo;
  pedido.host = host_de(s, *conexion);
  pedido.uri = s.destino.empty() ? "/" : s.destino;
  if (pedido.uri.size() >= kAcme.size() && pedido.uri.starts_with(kAcme)) {
    if (auto autorizacion = comun.fichas_acme.buscar(std::string_view(pedido.uri).substr(kAcme.size()))) {
      Respuesta r = simple(200);
      r.cabeceras.anadir("Content-Type", "application/octet-stream");
      r.cuerpo = cuerpo::texto(*autorizacion);
      return listo(std::move(r));
    }
  }
  // Values of one name together, names in order of first appearance, as a header map has them.
  // A request has few headers: comparing them pairwise costs less than any bookkeeping.
  const auto& pares = s.cabeceras.pares();
  pedido.cabeceras.reserve(pares.size());
  for (size_t i = 0; i < pares.size(); ++i) {
    const std::string_view nombre = pares[i].first;
    if (std::any_of(pares.begin(), pares.begin() + static_cast<std::ptrdiff_t>(i),
                    [&](const auto& antes) { return igual_sin_caso(antes.first, nombre); }))
      continue;  // its group is in already
    for (size_t j = i; j < pares.size(); ++j)
      if (igual_sin_caso(pares[j].first, nombre) && legible(pares[j].second)) {
        // Lowered where it lies: a lowered copy moved into the pair cost as much again.
        auto& puesto = pedido.cabeceras.emplace_back(std::piecewise_construct, std::forward_as_tuple(nombre),
                                                     std::forward_as_tuple(pares[j].second));
        a_minusculas(puesto.first);
      }
  }
  pedido.origen = conexion->remoto.ip;
  pedido.tls = conexion->tls.has_value() || detras_de_tls(s, *conexion, *estado);
  const Ip cliente = cliente_real(pedido, *estado);
  if (auto pase = desafio::cookie(s.cabeceras, desafio::nombre_cookie(pedido.tls)))
    pedido.pase = desafio::pase_valido(comun.llave, cliente, *pase, desafio::ahora());
  if (pedido.uri.starts_with(desafio::kCanje))
    return listo(desafio::canjear(comun.llave, cliente, std::string_view(pedido.uri).substr(desafio::kCanje.size()),
                                  pedido.tls, desafio::ahora()));

  if (comun.topes->castigada(a_topes(cliente))) return listo(rechazo(403, "Connection", "close"));
  if (!comun.topes->pedido(a_topes(cliente), estado->config.limits.rate_per_ip)) {
    chocar(*estado, cliente);
    return listo(rechazo(429, "Retry-After", "1"));
  }

  auto mundo = disco::MundoDisco::prestado(estado->arboles.get());
  keldo_core::traza::SinTraza traza;
  auto decision = std::make_shared<const keldo_core::marcha::Decision>(
      EnSitio{[&] { return keldo_core::marcha::decidir(estado->config, pedido, mundo, traza); }});

  // The log record's values, when the decided site names a log this state writes.
  std::shared_ptr<Captura> captura;
  if (decision->sitio) {
    const auto& sitio = estado->config.sites[*decision->sitio];
    if (sitio.log) {
      if (auto it = estado->escritores.find(*sitio.log); it != estado->escritores.end()) {
        // Built in place: moving a finished record in would copy it once more.
        captura = std::make_shared<Captura>(
            it->second, decision->ruta ? std::optional<uint64_t>(*decision->ruta) : std::nullopt,
            sitio.names.empty() ? std::string() : sitio.names.front(), keldo_core::marcha::host_canonico(pedido.host),
            pedido.uri, s.metodo, texto_de(s.cabeceras, "user-agent"), texto_de(s.cabeceras, "referer"),
            std::nullopt, std::nullopt, conexion, proto_de(s.version), kTerminales[decision->respuesta.index()],
            inicio, 0.0, uint16_t{0}, cliente);
      }
    }
  }

  // Holds no state: a pool thread must never drop the last reference to the `Comun` whose
  // pool it runs on. The permit goes with it: it covers the work up to the response head.
  auto rematar = [decision, conexion, captura,
                  permiso = permiso ? std::make_shared<decltype(permiso)>(std::move(permiso)) : nullptr,
                  listo = std::move(listo)](Respuesta&& res) {
    if (decision->ruta) reenviar::aplicar(res.cabeceras, decision->cabeceras_respuesta);
    if (!res.cabeceras.tiene("server")) res.cabeceras.anadir_copia("Server", "keldo");
    if (conexion->tls && conexion->h3 && !res.cabeceras.tiene("alt-svc"))
      res.cabeceras.anadir("Alt-Svc", "h3=\":" + std::to_string(conexion->local.puerto) + "\"; ma=86400");
    if (captura) {
      captura->tipo = texto_de(res.cabeceras, "content-type");
      captura->ts = acceso::ahora();
      captura->estado = res.estado;
      captura->destino = res.destino;
      res.cuerpo = contar(std::move(res.cuerpo), [captura](uint64_t tamano) { captura->escribir(tamano); });
    }
    if (permiso) permiso->reset();
    listo(std::move(res));
  };
  // A look at the disk that failed for want of descriptors or memory left the walk blind: what
  // it decided from "absent" is no answer to give.
  if (mundo.sin_recursos()) return rematar(rechazo(503, "Retry-After", "1"));
  ejecutar(s, *decision, mundo, *estado, *conexion, pedido.host, cliente, std::move(rematar));
}

}  // namespace keldo_red::servir
