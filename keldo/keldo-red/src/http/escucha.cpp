#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/descriptor.hpp"
#include "flujo.hpp"
#include "keldo_red/salida.hpp"
#include "keldo_red/servir.hpp"
#include "oyente.hpp"
#include "sesion.hpp"

namespace keldo_red::escucha {

namespace asio = boost::asio;
using asio::ip::tcp;
using Reloj = std::chrono::steady_clock;
using keldo_core::red::Ip;
using servir::DireccionSocket;

namespace {

auto con_error(ErrorAsio& e) { return asio::redirect_error(asio::use_awaitable, e); }

std::chrono::seconds segundos(uint64_t s, uint64_t minimo) {
  return std::chrono::seconds(std::clamp<uint64_t>(s, minimo, uint64_t{1} << 40));
}

DireccionSocket direccion(const tcp::endpoint& p) {
  DireccionSocket d;
  d.puerto = p.port();
  const auto a = p.address();
  if (a.is_v4()) {
    d.ip = Ip::v4_de(a.to_v4().to_bytes());
  } else {
    d.ip = Ip::v6_de(a.to_v6().to_bytes()).sin_mapeo();
  }
  return d;
}

topes::Ip a_topes(const Ip& ip) { return topes::Ip{ip.v6, ip.octetos}; }

// The connections of one listener, so that a stop can reach them and wait for them.
class Coordinador {
 public:
  // A connection that joins after the stop is told at once.
  uint64_t alta(std::function<void()> terminar) {
    uint64_t id;
    {
      std::lock_guard l(m_);
      id = ++siguiente_;
      vivas_.emplace(id, terminar);
      if (!parando_) return id;
    }
    terminar();
    return id;
  }
  void baja(uint64_t id) {
    std::function<void()> avisar;
    {
      std::lock_guard l(m_);
      vivas_.erase(id);
      if (vivas_.empty()) avisar = al_vaciar_;
    }
    if (avisar) avisar();
  }
  // Tells every connection to finish; `al_vaciar` runs once none is left.
  void terminar_todas(std::function<void()> al_vaciar) {
    std::vector<std::function<void()>> avisos;
    {
      std::lock_guard l(m_);
      al_vaciar_ = std::move(al_vaciar);
      parando_ = true;
      for (auto& [id, t] : vivas_) avisos.push_back(t);
    }
    for (auto& t : avisos) t();
  }
  bool vacio() {
    std::lock_guard l(m_);
    return vivas_.empty();
  }

 private:
  std::mutex m_;
  uint64_t siguiente_ = 0;
  std::unordered_map<uint64_t, std::function<void()>> vivas_;
  std::function<void()> al_vaciar_;
  bool parando_ = false;
};

// Reads until the bytes read decide between the HTTP/2 preface and anything else.
asio::awaitable<bool> es_h2(servir::Sesion& s) {
  for (;;) {
    const auto d = s.entrada.data();
    const std::string_view visto(static_cast<const char*>(d.data()), d.size());
    const auto n = std::min(visto.size(), servir::kPrefacioH2.size());
    if (visto.substr(0, n) != servir::kPrefacioH2.substr(0, n)) co_return false;
    if (n == servir::kPrefacioH2.size()) co_return true;
    // What came with the handshake's last flight is taken at once: a read that completes at
    // once waits its turn behind every handshake the loop has queued.
    auto leidos = s.io->leer_ya(s.entrada.prepare(2048));
    ErrorAsio e;
    if (leidos == 0) leidos = co_await s.io->async_read_some(s.entrada.prepare(2048), con_error(e));
    if (e || leidos == 0) co_return false;
    s.entrada.commit(leidos);
  }
}

// A connection's place in its loop's count (`Comparte::vivas`), given back when it ends.
struct EnBucle {
  std::shared_ptr<std::atomic<uint32_t>> vivas;
  explicit EnBucle(std::shared_ptr<std::atomic<uint32_t>> v) : vivas(std::move(v)) {
    if (vivas) vivas->fetch_add(1, std::memory_order_relaxed);
  }
  EnBucle(EnBucle&&) noexcept = default;
  EnBucle& operator=(EnBucle&&) = delete;
  ~EnBucle() {
    if (vivas) vivas->fetch_sub(1, std::memory_order_relaxed);
  }
};

asio::awaitable<void> conexion(std::unique_ptr<Flujo> entrante, DireccionSocket remoto, DireccionSocket local,
                               std::optional<topes::Conexion> cupo, std::shared_ptr<Aceptador> aceptador,
                               std::shared_ptr<const estado::Estado> estado, std::shared_ptr<Comparte> comparte,
                               std::shared_ptr<Coordinador> coordinador, bool http3, EnBucle en_bucle) {
  const auto& limites = estado->config.limits;
  const auto cabeza = segundos(limites.header_timeout, 1);
  auto senal = std::make_shared<servir::Senal>(entrante->get_executor());

  // The handshake, bounded by the head time-out: awaited here where the acceptor can, else
  // through its callback and a wake-up.
  std::optional<base::Resultado<Aceptado, std::error_code>> hecho;
  if (auto* en_linea = dynamic_cast<AceptadorEnLinea*>(aceptador.get())) {
    hecho.emplace(co_await en_linea->aceptar_en_linea(std::move(entrante)));
  } else {
    auto llegado = std::make_shared<std::optional<base::Resultado<Aceptado, std::error_code>>>();
    aceptador->aceptar(std::move(entrante), [senal = senal->debil(), llegado](auto r) {
      senal.en_hebra([llegado, r = std::move(r)]() mutable { llegado->emplace(std::move(r)); });
    });
    const auto limite = Reloj::now() + cabeza;
    while (!llegado->has_value() && Reloj::now() < limite) co_await senal->esperar(limite);
    hecho = std::move(*llegado);
  }
  if (!hecho || !hecho->ok()) co_return;
  Aceptado aceptado = std::move(**hecho);
  std::unique_ptr<Flujo> flujo(dynamic_cast<Flujo*>(aceptado.io.get()));
  if (!flujo) co_return;
  aceptado.io.release();
  flujo->cupo = std::move(cupo);

  auto datos = std::make_shared<servir::Conexion>();
  datos->tls = std::move(aceptado.tls);
  datos->remoto = remoto;
  datos->local = local;
  datos->h3 = http3;

  servir::Sesion s;
  s.io = std::make_unique<vigia::Vigilada>(std::move(flujo), cabeza, segundos(limites.idle_timeout, 1));
  s.estado = std::move(estado);
  s.atender = &comparte->atender;
  s.conexion = std::move(datos);
  s.senal = senal;
  auto viva = std::make_shared<bool>(true);
  // Weak, as every signal the table holds: the table may outlive the loop a signal belongs to
  // when the server is torn down with connections still open.
  const uint64_t id = coordinador->alta([debil = std::weak_ptr<servir::Senal>(senal), viva, &s] {
    const auto senal = debil.lock();
    if (!senal) return;
    senal->en_hebra([viva, &s] {
      if (!*viva || s.terminar) return;
      s.terminar = true;
      if (s.al_terminar) s.al_terminar();
    });
  });

  const bool alpn_h2 = s.conexion->tls && s.conexion->tls->protocolo == "h2";
  if (alpn_h2 || (!comparte->solo_h1 && co_await es_h2(s)))
    co_await servir::servir_h2(s);
  else
    co_await servir::servir_h1(s);
  *viva = false;
  s.al_terminar = nullptr;
  coordinador->baja(id);
  (void)en_bucle;
}

// The next accepted connection and its peer, or nothing once the listener stops. A failed accept
// (most often out of descriptors) pauses 50 ms rather than spin. A unix peer is 127.0.0.1.
template <class Protocolo>
struct Aceptada {
  typename Protocolo::socket socket;
  DireccionSocket remoto;
};
template <class Protocolo>
asio::awaitable<std::optional<Aceptada<Protocolo>>> siguiente_conexion(typename Protocolo::acceptor& socket,
                                                                       Comparte& comparte, asio::steady_timer& pausa) {
  ErrorAsio e;
  while (!comparte.parar) {
    typename Protocolo::socket nuevo(socket.get_executor());
    typename Protocolo::endpoint par;  // from the accept itself: no getpeername per connection
    co_await socket.async_accept(nuevo, par, con_error(e));
    if (comparte.parar) break;
    if (e) {
      pausa.expires_after(std::chrono::milliseconds(50));
      co_await pausa.async_wait(con_error(e));
      continue;
    }
    if constexpr (std::is_same_v<Protocolo, tcp>) {
      nuevo.set_option(tcp::no_delay(true), e);
      co_return Aceptada<Protocolo>{std::move(nuevo), direccion(par)};
    } else {
      co_return Aceptada<Protocolo>{std::move(nuevo), DireccionSocket{Ip::v4_de({127, 0, 0, 1}), 0}};
    }
  }
  co_return std::nullopt;
}

// Starts an admitted connection on the loop its socket belongs to.
template <class Protocolo>
void arrancar(typename Protocolo::socket socket, DireccionSocket remoto, DireccionSocket local,
              std::optional<topes::Conexion> cupo, std::shared_ptr<Aceptador> aceptador,
              std::shared_ptr<const estado::Estado> estado, std::shared_ptr<Comparte> comparte,
              std::shared_ptr<Coordinador> coordinador, bool http3, EnBucle en_bucle) {
  auto ejecutor = socket.get_executor();
  asio::co_spawn(ejecutor,
                 conexion(std::make_unique<FlujoSocket<typename Protocolo::socket>>(std::move(socket)), remoto, local,
                          std::move(cupo), std::move(aceptador), std::move(estado), std::move(comparte),
                          std::move(coordinador), http3, std::move(en_bucle)),
                 asio::detached);
}

// One loop's accept task of a listener. TCP peers are admitted against bans and per-address
// counts; unix peers, all local, are not.
template <class Protocolo>
asio::awaitable<void> aceptar_bucle(typename Protocolo::acceptor& socket, std::shared_ptr<Comparte> comparte,
                                    std::shared_ptr<Aceptador> aceptador, bool http3,
                                    std::shared_ptr<Coordinador> coordinador) {
  ErrorAsio e;
  DireccionSocket local;
  const auto propio = socket.local_endpoint(e);
  const auto protocolo = propio.protocol();
  if constexpr (std::is_same_v<Protocolo, tcp>)
    if (!e) local = direccion(propio);
  asio::steady_timer pausa(socket.get_executor());
  const auto& bucles = comparte->bucles();
  const auto bucle = static_cast<std::size_t>(
      std::find(bucles.begin(), bucles.end(), &socket.get_executor().context()) - bucles.begin());
  const bool contado = bucle < bucles.size();

  for (;;) {
    auto aceptada = co_await siguiente_conexion<Protocolo>(socket, *comparte, pausa);
    if (!aceptada) break;
    const DireccionSocket remoto = aceptada->remoto;
    auto estado = comparte->estado();
    std::optional<topes::Conexion> cupo;
    if constexpr (std::is_same_v<Protocolo, tcp>) {
      const topes::Ip ip = a_topes(remoto.ip);
      const auto& topes = estado->comun->topes;
      bool confiable = false;
      for (const auto& red : estado->config.trusted_proxies) confiable = confiable || red.contiene(remoto.ip);
      if (!confiable && topes->castigada(ip)) continue;  // the socket closes here, nothing sent
      cupo = topes::Topes::conectar(topes, ip, estado->config.limits.max_conns_per_ip);
      if (!cupo) {
        if (!confiable) servir::chocar(*estado, remoto.ip);
        continue;
      }
    }
    const std::size_t destino = contado ? comparte->destino(bucle) : bucle;
    if (destino == bucle) {
      arrancar<Protocolo>(std::move(aceptada->socket), remoto, local, std::move(cupo), aceptador, std::move(estado),
                          comparte, coordinador, http3, EnBucle(contado ? comparte->vivas(bucle) : nullptr));
      continue;
    }
    // Handed over as its bare descriptor: a socket belongs to the reactor of the loop that
    // opened it. Counted on its new loop at once, so that the next choice sees it there.
    base::Descriptor fd(aceptada->socket.release(e));
    if (!fd.valido()) continue;
    asio::io_context& otro = *bucles[destino];
    asio::post(otro, [&otro, fd = std::move(fd), protocolo, remoto, local, cupo = std::move(cupo), aceptador,
                      estado = std::move(estado), comparte, coordinador, http3,
                      en_bucle = EnBucle(comparte->vivas(destino))]() mutable {
      if (comparte->parar) return;
      typename Protocolo::socket s(otro);
      ErrorAsio e;
      s.assign(protocolo, fd.get(), e);
      if (e) return;
      fd.soltar();
      arrancar<Protocolo>(std::move(s), remoto, local, std::move(cupo), std::move(aceptador), std::move(estado),
                          std::move(comparte), std::move(coordinador), http3, std::move(en_bucle));
    });
  }
  socket.close(e);
}

// A listener's stop, once every loop has closed its socket: its connections are asked to
// finish and waited for, for at most the drain time.
asio::awaitable<void> drenar(std::shared_ptr<Comparte> comparte, std::shared_ptr<Coordinador> coordinador) {
  const auto actual = comparte->estado();
  const auto limite = Reloj::now() + segundos(actual->config.limits.drain_timeout, 0);
  auto senal = std::make_shared<servir::Senal>(co_await asio::this_coro::executor);
  coordinador->terminar_todas([debil = std::weak_ptr<servir::Senal>(senal)] {
    if (const auto senal = debil.lock()) senal->despertar();
  });
  while (!coordinador->vacio() && Reloj::now() < limite) co_await senal->esperar(limite);
}

// One connection of an egress listener: HTTP/1.1 only, its head bounded by the head time-out
// and its wait for a next request by the idle one; answers are never cut for time (a tunnel
// bounds its own silence).
asio::awaitable<void> conexion_salida(tcp::socket socket, DireccionSocket remoto, topes::Conexion cupo,
                                      std::shared_ptr<const Atender> atender,
                                      std::shared_ptr<const estado::Estado> estado) {
  const auto& limites = estado->config.limits;
  auto datos = std::make_shared<servir::Conexion>();
  datos->remoto = remoto;
  servir::Sesion s;
  s.senal = std::make_shared<servir::Senal>(socket.get_executor());
  auto flujo = std::make_unique<FlujoTcp>(std::move(socket));
  flujo->cupo = std::move(cupo);
  s.io = std::make_unique<vigia::Vigilada>(std::move(flujo), segundos(limites.header_timeout, 1),
                                           Reloj::duration::max());
  s.ocio = segundos(limites.idle_timeout, 1);
  s.estado = std::move(estado);
  s.atender = atender.get();
  s.conexion = std::move(datos);
  co_await servir::servir_h1(s);
}

asio::awaitable<void> aceptar_salida(tcp::acceptor& socket, std::shared_ptr<Comparte> comparte) {
  // Each request takes the state current at its start, so a reload applies from the next one.
  auto atender = std::make_shared<const Atender>(
      [comparte](servir::Solicitud p, std::shared_ptr<const servir::Conexion> c, std::shared_ptr<const estado::Estado>,
                 servir::Listo listo) { salida::atender(std::move(p), c->remoto, comparte->estado(), std::move(listo)); });
  asio::steady_timer pausa(socket.get_executor());
  ErrorAsio e;
  for (;;) {
    auto aceptada = co_await siguiente_conexion<tcp>(socket, *comparte, pausa);
    if (!aceptada) break;
    // Bans and the per-address count apply as on serving listeners: a peer cannot hold the
    // descriptors the web listeners need.
    auto estado = comparte->estado();
    const topes::Ip ip = a_topes(aceptada->remoto.ip);
    const auto& topes = estado->comun->topes;
    if (topes->castigada(ip)) continue;
    auto cupo = topes::Topes::conectar(topes, ip, estado->config.limits.max_conns_per_ip);
    if (!cupo) {
      servir::chocar(*estado, aceptada->remoto.ip);
      continue;
    }
    auto ejecutor = aceptada->socket.get_executor();
    asio::co_spawn(ejecutor,
                   conexion_salida(std::move(aceptada->socket), aceptada->remoto, std::move(*cupo), atender,
                                   std::move(estado)),
                   asio::detached);
  }
  socket.close(e);
}

// A listener's task on every event loop, each with a copy of the socket (one descriptor
// duplicated): a connection is taken by whichever loop is free first and most often lives on
// it, so that it neither waits for a busy loop nor crosses threads to start. `bucle(copia)` is
// one loop's accept task; `cierre()` runs once all have ended.
template <class Aceptor, class Bucle, class Cierre>
Oyente lanzar(Aceptor socket, const std::vector<asio::io_context*>& bucles, Bucle bucle, Cierre cierre) {
  std::vector<std::shared_ptr<Aceptor>> copias;
  ErrorAsio e;
  const auto protocolo = socket.local_endpoint(e).protocol();
  const auto* propio = &socket.get_executor().context();
  for (auto* b : bucles) {
    if (e) break;  // no copies: the socket's own loop serves alone
    if (b == propio) continue;
    const int fd = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) continue;  // out of descriptors: the other loops serve
    auto copia = std::make_shared<Aceptor>(*b);
    ErrorAsio e2;
    copia->assign(protocolo, fd, e2);
    if (e2) {
      ::close(fd);
      continue;
    }
    copias.push_back(std::move(copia));
  }
  copias.push_back(std::make_shared<Aceptor>(std::move(socket)));

  auto fin = std::make_shared<std::promise<void>>();
  Oyente o{fin->get_future(), {}};
  o.parar_oyente = [copias] {
    for (const auto& c : copias)
      asio::post(c->get_executor(), [c] {
        ErrorAsio e;
        c->cancel(e);
      });
  };
  auto quedan = std::make_shared<std::atomic<size_t>>(copias.size());
  for (const auto& c : copias)
    asio::co_spawn(c->get_executor(), bucle(*c), [c, quedan, fin, cierre](std::exception_ptr) {
      if (quedan->fetch_sub(1) != 1) return;
      asio::co_spawn(c->get_executor(), cierre(), [fin](std::exception_ptr) { fin->set_value(); });
    });
  return o;
}

asio::awaitable<void> nada() { co_return; }

}  // namespace

std::size_t Comparte::destino(std::size_t bucle) const {
  if (!repartir) return bucle;
  // A little room either way, so that loops do not hand connections back and forth.
  constexpr uint32_t kHolgura = 2;
  const uint32_t mias = vivas_[bucle].load(std::memory_order_relaxed);
  std::size_t menor = bucle;
  uint32_t menos = mias;
  for (std::size_t i = 0; i < bucles_.size(); ++i)
    if (const uint32_t v = vivas_[i].load(std::memory_order_relaxed); v < menos) {
      menos = v;
      menor = i;
    }
  return menos + kHolgura < mias ? menor : bucle;
}

Oyente atender_escucha(tcp::acceptor socket, std::shared_ptr<Comparte> comparte,
                       std::shared_ptr<Aceptador> aceptador, bool http3) {
  auto coordinador = std::make_shared<Coordinador>();
  const auto& bucles = comparte->bucles();
  return lanzar(
      std::move(socket), bucles,
      [comparte, aceptador = std::move(aceptador), http3, coordinador](tcp::acceptor& local) {
        return aceptar_bucle<tcp>(local, comparte, aceptador, http3, coordinador);
      },
      [comparte, coordinador] { return drenar(comparte, coordinador); });
}

Oyente atender_unix(asio::local::stream_protocol::acceptor socket, std::shared_ptr<Comparte> comparte) {
  auto coordinador = std::make_shared<Coordinador>();
  auto en_claro = std::make_shared<EnClaro>();
  const auto& bucles = comparte->bucles();
  return lanzar(
      std::move(socket), bucles,
      [comparte, en_claro, coordinador](asio::local::stream_protocol::acceptor& local) {
        return aceptar_bucle<asio::local::stream_protocol>(local, comparte, en_claro, false, coordinador);
      },
      [comparte, coordinador] { return drenar(comparte, coordinador); });
}

Oyente atender_salida(tcp::acceptor socket, std::shared_ptr<Comparte> comparte) {
  const auto& bucles = comparte->bucles();
  return lanzar(
      std::move(socket), bucles, [comparte](tcp::acceptor& local) { return aceptar_salida(local, comparte); }, nada);
}

}  // namespace keldo_red::escucha
