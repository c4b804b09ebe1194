// One request of an egress listener, as a coroutine on the proxy runtime's strand: identify,
// read the target, resolve it once (on the blocking pool), judge that address, connect to it
// (or through the further proxy) within 10 s, then tunnel or forward. The record goes to the
// policy's log when the answer's head is ready, or, for a tunnel, when the tunnel is gone.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cstdio>
#include <random>

#include "base/utf8.hpp"
#include "keldo_core/salida.hpp"
#include "keldo_red/estado.hpp"
#include "keldo_red/salida.hpp"
#include "keldo_red/topes.hpp"
#include "piscina_asio.hpp"
#include "proxy/directo.hpp"
#include "proxy/enlace.hpp"
#include "proxy/motor.hpp"
#include "proxy/tunel.hpp"

namespace keldo_red::salida {

namespace asio = boost::asio;
using boost::system::error_code;
using keldo_core::modelo::Veredicto;
using keldo_core::red::DireccionSocket;
using motor::Reloj;

namespace {

constexpr auto kConectar = std::chrono::seconds(10);
constexpr std::size_t kCabezaDelProxy = 8192;

auto con_error(error_code& e) { return asio::redirect_error(asio::use_awaitable, e); }

acceso::Ip a_acceso(const keldo_core::red::Ip& ip) { return acceso::Ip{ip.v6, ip.octetos}; }

// This process's Via entry, sent with every CONNECT to a further proxy, so that one that comes
// back in (a further proxy that is this keldo, or a chain that leads back to it) is told apart.
const std::string& marca_via() {
  static const std::string marca = [] {
    std::random_device azar;
    char t[32];
    std::snprintf(t, sizeof t, "1.1 keldo-%08x%08x", azar(), azar());
    return std::string(t);
  }();
  return marca;
}

// The Via field of a CONNECT to a further proxy: the entries the request came with, then this
// process's own, so that a loop through other keldos comes back to one that knows its entry.
std::string via_hacia(const servir::Cabeceras& cabeceras) {
  std::string via;
  for (const auto& [nombre, valor] : cabeceras.pares())
    if (servir::igual_sin_caso(nombre, "via") && !valor.empty()) via += std::string(valor) + ", ";
  return via + marca_via();
}

bool ya_paso(const servir::Cabeceras& cabeceras) {
  const std::string_view propia = std::string_view(marca_via()).substr(4);
  for (const auto& [nombre, valor] : cabeceras.pares())
    if (servir::igual_sin_caso(nombre, "via") && valor.find(propia) != std::string::npos) return true;
  return false;
}

// The request's access-log record, gathered while it is handled.
struct Registro {
  std::optional<acceso::Escritor> escritor;  // none: nothing is logged
  DireccionSocket par;
  std::string metodo, uri, host;
  std::optional<std::string> agente, usuario, destino;
  double ts = 0.0;
  Reloj::time_point inicio;
  uint16_t estado = 0;
  uint64_t tamano = 0;

  void escribir() const {
    if (!escritor) return;
    acceso::Linea l;
    l.remoto = acceso::DireccionSocket{a_acceso(par.ip), par.puerto};
    l.cliente = a_acceso(par.ip);
    l.sitio = "egress";
    l.proto = "HTTP/1.1";
    l.metodo = metodo;
    l.host = host;
    l.uri = uri;
    l.terminal = "egress";
    l.ts = ts;
    l.agente = agente;
    l.usuario = usuario;
    l.destino = destino;
    l.estado = estado;
    l.tamano = tamano;
    l.duracion = std::chrono::duration<double>(Reloj::now() - inicio).count();
    escritor->escribir(l);
  }
};

// `f()` on the blocking pool; the caller resumes on its own strand.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> en_piscina(const estado::Estado& estado, F f) {
  using T = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(
      estado.comun->piscina->impl().hilos.get_executor(),
      [f = std::move(f)]() mutable -> asio::awaitable<T> { co_return f(); }, asio::use_awaitable);
}

// A tunnel to `host:puerto` through the further proxy `proxy`, by the deadline, asked with the
// Via field `via`. Its reply head is read a byte at a time, so nothing of the tunnel is taken with it.
asio::awaitable<motor::Conectado> por_proxy(std::string proxy, std::string host, uint16_t puerto, std::string via,
                                            Reloj::time_point limite) {
  motor::Conectado c = co_await motor::conectar(proxy, limite - Reloj::now());
  if (!c.socket) co_return c;
  const auto ejecutor = co_await asio::this_coro::executor;
  std::optional<motor::Guardia> guardia;
  guardia.emplace(*c.socket, ejecutor);
  guardia->armar(limite);
  const std::string destino = host + ":" + std::to_string(puerto);
  const std::string pedido =
      "CONNECT " + destino + " HTTP/1.1\r\nHost: " + destino + "\r\nVia: " + via + "\r\n\r\n";
  error_code e;
  co_await asio::async_write(*c.socket, asio::buffer(pedido), con_error(e));
  std::string cabeza;
  while (!e && cabeza.size() < kCabezaDelProxy && !cabeza.ends_with("\r\n\r\n")) {
    char b;
    if (co_await c.socket->async_read_some(asio::buffer(&b, 1), con_error(e)) == 1) cabeza.push_back(b);
  }
  const bool vencido = guardia->vencio();
  guardia.reset();
  if (vencido) co_return motor::Conectado{std::nullopt, "no conecta", true};

  const std::string texto = base::utf8_reparado(cabeza);
  std::string_view linea = std::string_view(texto).substr(0, texto.find('\n'));
  if (linea.ends_with('\r')) linea.remove_suffix(1);
  std::string_view palabras = texto;
  auto palabra = [&palabras] {
    const auto blanco = " \t\r\n\v\f";
    const size_t i = palabras.find_first_not_of(blanco);
    palabras.remove_prefix(i == std::string_view::npos ? palabras.size() : i);
    const size_t j = std::min(palabras.find_first_of(blanco), palabras.size());
    const auto p = palabras.substr(0, j);
    palabras.remove_prefix(j);
    return p;
  };
  palabra();
  if (palabra() == "200") co_return c;
  co_return motor::Conectado{std::nullopt, "el proxy " + proxy + " no abrió el túnel: " + std::string(linea), false};
}

struct Pedido {
  servir::Solicitud solicitud;
  DireccionSocket par;
  std::shared_ptr<const estado::Estado> estado;
  servir::Listo listo;
  Resolutor resolutor;
  Registro registro;
  motor::Hebra hebra = motor::hebra();

  void responder(servir::Respuesta r) {
    registro.estado = r.estado;
    registro.escribir();
    listo(std::move(r));
  }
};

// From the request's form on: target, resolution, decision, connection, tunnel or forwarding.
asio::awaitable<void> atender_de_verdad(std::shared_ptr<Pedido> p, std::optional<std::string> nombre) {
  const auto& politica = *p->estado->config.egress;
  auto& registro = p->registro;
  const auto obj = objetivo(p->solicitud);
  if (!obj) co_return p->responder(reenviar::respuesta(400, obj.error()));
  registro.host = obj->host;

  const auto direccion = co_await en_piscina(
      *p->estado, [&] { return resolver(obj->host, obj->puerto, p->resolutor); });
  if (!direccion) co_return p->responder(reenviar::respuesta(502, obj->host + " no resuelve"));
  registro.destino = direccion->texto();

  std::string_view sin_corchetes = obj->host;
  while (sin_corchetes.starts_with('[')) sin_corchetes.remove_prefix(1);
  while (sin_corchetes.ends_with(']')) sin_corchetes.remove_suffix(1);
  const auto decidido =
      keldo_core::salida::decidir_salida(politica, nombre, sin_corchetes, obj->puerto, direccion->ip);
  const std::string hacia = obj->host + ":" + std::to_string(obj->puerto);
  if (decidido.veredicto.tipo == Veredicto::Tipo::Deny)
    co_return p->responder(
        reenviar::respuesta(403, "la salida a " + hacia + " no está permitida (" + decidido.motivo + ")"));

  // (Two statements: GCC 12 frees a temporary twice in a conditional of two awaits.)
  motor::Conectado c;
  if (decidido.veredicto.tipo == Veredicto::Tipo::Via)
    c = co_await por_proxy(decidido.veredicto.via, obj->host, obj->puerto, via_hacia(p->solicitud.cabeceras),
                           Reloj::now() + kConectar);
  else
    c = co_await motor::conectar(*direccion, kConectar);
  if (!c.socket)
    co_return p->responder(c.vencido ? reenviar::respuesta(504, "no conecta en 10 s")
                                     : reenviar::respuesta(502, c.texto));

  if (p->solicitud.metodo == "CONNECT") {
    // The record waits for the tunnel: whoever lets go of it last writes it, with the count the
    // tunnel left (0 when the client never got its connection handed over).
    registro.estado = 200;
    std::shared_ptr<Registro> pendiente(new Registro(std::move(registro)), [](Registro* r) {
      r->escribir();
      delete r;
    });
    auto enlace = std::shared_ptr<reenviar::Enlace>(new reenviar::Enlace(std::move(*c.socket)),
                                                    [](reenviar::Enlace* e) { reenviar::CerrarEnlace{}(e); });
    servir::Respuesta r;
    r.estado = 200;
    r.cuerpo = cuerpo::vacio();
    // A tunnel silent both ways for the idle time-out ends: nothing else bounds one whose client
    // has gone while its target keeps quiet.
    r.al_mejorar = [enlace, pendiente, hebra = p->hebra, tuneles = p->estado->comun->tuneles_salida,
                    inactividad = motor::al_menos_un_segundo(p->estado->config.limits.idle_timeout)](
                       std::unique_ptr<escucha::Io> cliente, base::Bytes del_cliente) {
      reenviar::tunel::abrir(std::move(cliente), std::move(del_cliente), enlace, {}, hebra, inactividad, tuneles,
                             [pendiente](uint64_t bytes) { pendiente->tamano = bytes; });
    };
    p->listo(std::move(r));
    co_return;
  }

  auto& cabeceras = p->solicitud.cabeceras;
  reenviar::quitar_de_salto(cabeceras, false);
  cabeceras.quitar("proxy-authorization");
  std::string origen = p->solicitud.destino;
  reenviar::reenviar_por(std::move(*c.socket), std::move(p->solicitud), std::move(origen),
                         [p](servir::Respuesta&& r) { p->responder(std::move(r)); });
}

// Password checks waiting for or running on the blocking pool, over every egress listener: a few
// at a time, and no address more than its share of them, so that one address's flood of guesses
// cannot keep another address's users out.
constexpr int kVerificacionesALaVez = 8;
constexpr uint32_t kVerificacionesPorDireccion = 2;
std::atomic<int> verificando{0};
const std::shared_ptr<topes::Topes>& verificando_por_direccion() {
  static const auto t = topes::Topes::nuevo();
  return t;
}

// A refusal to a peer that is no client: the connection ends with it, so that such a peer
// holds no descriptor once refused.
servir::Respuesta cerrando(servir::Respuesta r) {
  r.cabeceras.anadir("Connection", "close");
  return r;
}

asio::awaitable<void> atender_co(std::shared_ptr<Pedido> p) {
  const auto& politica = p->estado->config.egress;
  if (!politica) co_return p->responder(cerrando(reenviar::respuesta(403, "sin política de salida")));
  if (ya_paso(p->solicitud.cabeceras))
    co_return p->responder(reenviar::respuesta(508, "este pedido ya pasó por este proxy: las salidas forman un bucle"));

  const auto& clientes = politica->clients;
  const bool con_usuarios =
      std::any_of(clientes.begin(), clientes.end(), [](const auto& c) { return c.user.has_value(); });
  const auto autorizacion = p->solicitud.cabeceras.texto("proxy-authorization");
  // A password check is slow by design: never on this strand, and only a few at a time, so that
  // a flood of guesses cannot queue every pool thread behind it.
  Identificacion quien;
  if (autorizacion && con_usuarios) {
    const auto parte = topes::Topes::conectar(verificando_por_direccion(), topes::Ip{p->par.ip.v6, p->par.ip.octetos},
                                              kVerificacionesPorDireccion);
    if (!parte || verificando.fetch_add(1) >= kVerificacionesALaVez) {
      if (parte) --verificando;
      // A guess refused for want of room is a guess all the same: a strike, as a wrong password is.
      servir::chocar(*p->estado, p->par.ip);
      auto r = reenviar::respuesta(503, "demasiadas contraseñas por verificar: probá de nuevo en un momento");
      r.cabeceras.anadir("Retry-After", "1");
      r.cabeceras.anadir("Connection", "close");
      co_return p->responder(std::move(r));
    }
    quien = co_await en_piscina(*p->estado, [&] { return cliente(clientes, p->par.ip, autorizacion); });
    --verificando;
  } else {
    quien = cliente(clientes, p->par.ip, autorizacion);
  }

  std::optional<std::string> nombre;
  switch (quien.tipo) {
    case Identificacion::Tipo::Rechazado:
      // A wrong password is a strike against the address, as a flood of requests is.
      servir::chocar(*p->estado, p->par.ip);
      co_return p->responder(cerrando(pide_credenciales()));
    case Identificacion::Tipo::Cliente:
      nombre = quien.nombre;
      p->registro.usuario = quien.nombre;
      break;
    case Identificacion::Tipo::Ninguno:
      if (con_usuarios) co_return p->responder(cerrando(pide_credenciales()));
      if (!clientes.empty())
        co_return p->responder(cerrando(reenviar::respuesta(403, "no sos un cliente de este proxy")));
      break;  // no client list: anonymous
  }
  co_await atender_de_verdad(p, std::move(nombre));
}

}  // namespace

void atender(servir::Solicitud solicitud, const servir::DireccionSocket& par, std::shared_ptr<const estado::Estado> estado,
             servir::Listo listo, Resolutor resolutor) {
  auto p = std::make_shared<Pedido>();
  p->solicitud = std::move(solicitud);
  p->par = par;
  p->estado = std::move(estado);
  p->listo = std::move(listo);
  p->resolutor = resolutor ? std::move(resolutor) : resolutor_del_sistema();
  auto& r = p->registro;
  r.inicio = Reloj::now();
  r.ts = acceso::ahora();
  r.par = par;
  const auto& politica = p->estado->config.egress;
  if (politica && politica->log)
    if (auto it = p->estado->escritores.find(*politica->log); it != p->estado->escritores.end()) r.escritor = it->second;
  r.metodo = p->solicitud.metodo;
  r.uri = p->solicitud.objetivo;
  if (auto agente = p->solicitud.cabeceras.texto("user-agent")) r.agente = std::string(*agente);
  asio::co_spawn(p->hebra, atender_co(p), asio::detached);
}

}  // namespace keldo_red::salida
