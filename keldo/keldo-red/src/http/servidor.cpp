#include "keldo_red/servidor.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "base/paralelo.hpp"

#include "compuerta.hpp"
#include "oyente.hpp"
#include "proxy/motor.hpp"
#include "quic/quic.hpp"

namespace keldo_red {

namespace asio = boost::asio;
using asio::ip::tcp;
using keldo_core::red::DireccionSocket;

void Aviso::avisar() {
  {
    std::lock_guard l(m_);
    pendiente_ = true;
  }
  cv_.notify_one();
}

bool Aviso::esperar(std::chrono::steady_clock::duration hasta) {
  std::unique_lock l(m_);
  if (!cv_.wait_for(l, hasta, [this] { return pendiente_; })) return false;
  pendiente_ = false;
  return true;
}

namespace {

// One event loop and the thread that runs it. A connection stays on one loop for its life, so
// its handlers need no strand and a request costs no wake-up of another thread.
struct Bucle {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> trabajo{io.get_executor()};
  std::thread hilo;
};

std::vector<asio::io_context*> contextos(const std::vector<std::unique_ptr<Bucle>>& bucles) {
  std::vector<asio::io_context*> v;
  for (const auto& b : bucles) v.push_back(&b->io);
  return v;
}

// Where keldo was given processors of its own (an affinity narrower than the machine), each
// loop gets one of them: left to the scheduler, two busy loops kept landing on one processor
// and took 4 ms turns there while the other ran a batch thread or even stood idle, and every
// connection of the waiting loop waited with it. On the whole machine the loops stay free: a
// loop pinned there waits behind whatever else runs on its processor (a load generator, a
// build), where the scheduler would move it to an idle one. The other threads run anywhere.
// Whether the loops were pinned.
bool fijar_bucles(const std::vector<std::unique_ptr<Bucle>>& bucles) {
  cpu_set_t permitidas;
  CPU_ZERO(&permitidas);
  if (::sched_getaffinity(0, sizeof permitidas, &permitidas) != 0) return false;
  const long en_linea = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (en_linea > 0 && CPU_COUNT(&permitidas) >= en_linea) return false;
  if (static_cast<size_t>(CPU_COUNT(&permitidas)) != bucles.size()) return false;
  size_t i = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && i < bucles.size(); ++cpu) {
    if (!CPU_ISSET(cpu, &permitidas)) continue;
    cpu_set_t una;
    CPU_ZERO(&una);
    CPU_SET(cpu, &una);
    (void)::pthread_setaffinity_np(bucles[i++]->hilo.native_handle(), sizeof una, &una);
  }
  return true;
}

// OpenSSL writes a TLS connection's records with write(2): a peer gone must be an error for
// that connection, not a SIGPIPE that ends the process. Blocked, the signal stays pending on
// the loop's thread and the write fails with EPIPE.
void sin_sigpipe() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGPIPE);
  (void)::pthread_sigmask(SIG_BLOCK, &s, nullptr);
}

// A loop answers requests in short bursts; on a processor shared with a busy program, the
// scheduler's default turn (about 3 ms) kept waiting requests queued behind the other program.
// The shortest turn the kernel grants (0.1 ms; fair scheduling honours it since Linux 6.12,
// earlier kernels ignore it) puts the loop first when its turn comes round, without raising its
// share of the processor: HTTP/1.1 p99 with a busy process on each of the server's processors
// went from 5.9-7.2 ms to 5.5-6.4 in rounds taken in turn, and a quiet machine sees no change.
// Niceness and a policy set from outside stay as they are.
void turnos_cortos() {
  // The kernel's `struct sched_attr`, version 1; glibc 2.36 declares neither it nor the calls.
  struct {
    uint32_t size, sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime, sched_deadline, sched_period;
    uint32_t sched_util_min, sched_util_max;
  } a{};
  if (::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0) return;
  if (a.sched_policy != SCHED_OTHER && a.sched_policy != SCHED_BATCH) return;
  a.size = sizeof a;
  a.sched_runtime = 100'000;
  (void)::syscall(SYS_sched_setattr, 0, &a, 0);
}

}  // namespace

struct Servidor::Impl {
  explicit Impl(unsigned n) {
    for (unsigned i = 0; i < n; ++i) bucles.push_back(std::make_unique<Bucle>());
    comparte = std::make_shared<escucha::Comparte>(contextos(bucles));
  }
  ~Impl() {
    for (auto& b : bucles) {
      b->trabajo.reset();
      b->io.stop();
    }
    for (auto& b : bucles)
      if (b->hilo.joinable()) b->hilo.join();
    // The pool may still be waking connections that a timed-out drain left open; from here on
    // such wake-ups are dropped. Waiting for the pool instead could hang: its tasks may be
    // reading request bodies that only these loops feed.
    for (auto& b : bucles) servir::Compuerta::de(b->io)->cerrar();
  }

  std::vector<std::unique_ptr<Bucle>> bucles;
  std::shared_ptr<escucha::Comparte> comparte;
  std::optional<FabricaAceptadores> fabrica;
  std::vector<DireccionSocket> direcciones;
  std::mutex m_tareas;
  std::vector<escucha::Oyente> tareas;
  std::vector<escucha::Oyente> tareas_salida;  // egress listeners: a stop ends their accepting only
  std::vector<tcp::acceptor> salidas;  // egress listeners, bound and not yet started
  std::vector<asio::local::stream_protocol::acceptor> unix;  // bound and not yet started
  Aviso recargado;
  std::atomic<uint64_t> version{1};
};

namespace {

tcp::endpoint punto(const DireccionSocket& d) {
  if (!d.ip.v6) {
    asio::ip::address_v4::bytes_type b{d.ip.octetos[0], d.ip.octetos[1], d.ip.octetos[2], d.ip.octetos[3]};
    return {asio::ip::address_v4(b), d.puerto};
  }
  asio::ip::address_v6::bytes_type b;
  std::copy(d.ip.octetos.begin(), d.ip.octetos.end(), b.begin());
  return {asio::ip::address_v6(b), d.puerto};
}

DireccionSocket direccion(const tcp::endpoint& p) {
  DireccionSocket d;
  d.puerto = p.port();
  if (p.address().is_v4())
    d.ip = keldo_core::red::Ip::v4_de(p.address().to_v4().to_bytes());
  else
    d.ip = keldo_core::red::Ip::v6_de(p.address().to_v6().to_bytes());
  return d;
}

// Binds and listens; the error's text on failure.
base::Resultado<tcp::acceptor, std::string> ligar(asio::io_context& io, const std::string& texto) {
  auto d = DireccionSocket::leer(texto);
  if (!d) return base::fallo(std::make_error_code(std::errc::invalid_argument).message());
  tcp::acceptor a(io);
  const auto p = punto(*d);
  boost::system::error_code e;
  a.open(p.protocol(), e);
  if (!e) a.set_option(tcp::acceptor::reuse_address(true), e);
  if (!e) a.bind(p, e);
  if (!e) a.listen(asio::socket_base::max_listen_connections, e);
  if (e) return base::fallo(e.message());
  return a;
}

}  // namespace

Servidor::Servidor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Servidor::~Servidor() {
  apagar();
  // Tunnels (egress ones outlive a stop) hold their clients' streams, which belong to the loops:
  // they end, and no new one starts, while the loops still run to complete their closing.
  const auto& comun = impl_->comparte->estado()->comun;
  comun->tuneles->terminar();
  comun->tuneles_salida->terminar();
  impl_.reset();
}

base::Resultado<std::shared_ptr<Servidor>, Errores> Servidor::arrancar(const keldo_core::modelo::Config& config,
                                                                       std::shared_ptr<estado::Comun> comun,
                                                                       std::optional<FabricaAceptadores> fabrica,
                                                                       Ajustes ajustes) {
  const unsigned hilos = ajustes.hilos ? ajustes.hilos : base::cpus_disponibles();
  auto impl = std::make_unique<Impl>(hilos);
  auto primero = estado::Estado::nuevo(config, 1, std::move(comun), nullptr);
  if (!primero) return base::fallo(std::move(primero).error());
  auto actual = std::make_shared<const estado::Estado>(std::move(*primero));
  const estado::Estado& primer = *actual;

  struct Http {
    tcp::acceptor socket;
    bool tls, http3;
  };
  std::vector<Http> http;
  Errores errores;
  size_t n_escucha = 0;
  for (const auto& e : primer.config.listen) {
    auto a = ligar(impl->bucles[n_escucha++ % hilos]->io, e.address);
    if (!a) {
      errores.push_back((e.egress ? "escucha de salida " : "escucha ") + e.address + ": " + a.error());
      continue;
    }
    if (e.egress)
      impl->salidas.push_back(std::move(*a));
    else
      http.push_back({std::move(*a), e.tls, e.http3});
  }
  for (const auto& ruta : ajustes.unix) {
    asio::local::stream_protocol::acceptor a(impl->bucles[n_escucha++ % hilos]->io);
    boost::system::error_code e;
    a.open(asio::local::stream_protocol(), e);
    if (!e) a.bind(asio::local::stream_protocol::endpoint(ruta), e);
    if (!e) a.listen(asio::socket_base::max_listen_connections, e);
    if (e)
      errores.push_back(e.message());
    else
      impl->unix.push_back(std::move(a));
  }
  if (!errores.empty()) return base::fallo(std::move(errores));

  std::vector<std::shared_ptr<escucha::Aceptador>> aceptadores;
  for (const auto& h : http) {
    if (!h.tls) {
      aceptadores.push_back(std::make_shared<escucha::EnClaro>());
      continue;
    }
    if (!fabrica) return base::fallo(Errores{"hay una escucha con tls y ningún proveedor de certificados"});
    auto a = (*fabrica)(primer);
    if (!a) return base::fallo(Errores{a.error()});
    aceptadores.push_back(std::move(*a));
  }

  impl->comparte->cambiar(actual);
  impl->comparte->atender = std::move(ajustes.atender);
  impl->comparte->solo_h1 = ajustes.solo_h1;
  impl->fabrica = std::move(fabrica);
  std::vector<std::pair<size_t, DireccionSocket>> locales;
  for (size_t i = 0; i < http.size(); ++i) {
    boost::system::error_code e;
    const auto p = http[i].socket.local_endpoint(e);
    if (e) return base::fallo(Errores{e.message()});
    const DireccionSocket local = direccion(p);
    if (http[i].http3) {
      // UDP on the TCP socket's actual address, so a port the system chose serves both.
      auto o = quic::atender_quic(static_cast<asio::io_context&>(http[i].socket.get_executor().context()), local, aceptadores[i]->quic(),
                                  impl->comparte);
      if (!o) return base::fallo(Errores{o.error()});
      impl->tareas.push_back(std::move(*o));
    }
    impl->direcciones.push_back(local);
  }
  for (const auto& s : impl->salidas) {
    boost::system::error_code e;
    const auto p = s.local_endpoint(e);
    if (e) return base::fallo(Errores{e.message()});
    impl->direcciones.push_back(direccion(p));
  }
  // Marked, so that upstream exchanges a connection starts run on its own loop (`motor`).
  for (auto& b : impl->bucles) b->hilo = std::thread([io = &b->io] {
    sin_sigpipe();
    turnos_cortos();
    motor::marcar_bucle(*io);
    io->run();
  });
  impl->comparte->repartir = fijar_bucles(impl->bucles);
  for (size_t i = 0; i < http.size(); ++i)
    impl->tareas.push_back(
        escucha::atender_escucha(std::move(http[i].socket), impl->comparte, aceptadores[i], http[i].http3));
  for (auto& u : std::exchange(impl->unix, {}))
    impl->tareas.push_back(escucha::atender_unix(std::move(u), impl->comparte));
  for (auto& s : std::exchange(impl->salidas, {}))
    impl->tareas_salida.push_back(escucha::atender_salida(std::move(s), impl->comparte));
  return std::make_shared<Servidor>(std::move(impl));
}

base::Resultado<uint64_t, Errores> Servidor::recargar(const keldo_core::modelo::Config& config) {
  auto actual = impl_->comparte->estado();
  const uint64_t numero = impl_->version.fetch_add(1) + 1;
  auto construido = estado::Estado::nuevo(config, numero, actual->comun, actual.get());
  if (!construido) return base::fallo(std::move(construido).error());
  auto nuevo = std::make_shared<const estado::Estado>(std::move(*construido));
  if (impl_->fabrica) {
    auto a = (*impl_->fabrica)(*nuevo);
    if (!a) return base::fallo(Errores{a.error()});
  }
  impl_->comparte->cambiar(std::move(nuevo));
  impl_->recargado.avisar();
  return numero;
}

void Servidor::apagar() {
  const auto actual = impl_->comparte->estado();
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(std::min<uint64_t>(
                                                              actual->config.limits.drain_timeout, uint64_t{1} << 32));
  std::vector<escucha::Oyente> tareas;
  {
    std::lock_guard l(impl_->m_tareas);
    tareas = std::exchange(impl_->tareas, {});
    for (auto& t : std::exchange(impl_->tareas_salida, {})) tareas.push_back(std::move(t));
  }
  impl_->comparte->parar = true;
  for (auto& t : tareas) t.parar_oyente();
  for (auto& t : tareas) t.fin.wait();
  // Upgraded exchanges left their connections behind: they get what is left of the drain.
  actual->repartidor.pool()->cerrar();
  actual->comun->tuneles->cerrar(limite);
}

std::shared_ptr<const estado::Estado> Servidor::estado() const { return impl_->comparte->estado(); }

const std::vector<DireccionSocket>& Servidor::direcciones() const { return impl_->direcciones; }

Aviso& Servidor::recargado() { return impl_->recargado; }

}  // namespace keldo_red
