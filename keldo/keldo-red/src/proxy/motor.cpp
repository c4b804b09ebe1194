#include "motor.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace keldo_red::motor {

namespace {

struct Runtime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> trabajo{io.get_executor()};
  std::vector<std::thread> hilos;
  Runtime() {
    const unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    for (unsigned i = 0; i < n; ++i) hilos.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    trabajo.reset();
    io.stop();
    for (auto& h : hilos) h.join();
  }
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

thread_local asio::io_context* este_bucle = nullptr;

auto con_error(boost::system::error_code& e) { return asio::redirect_error(asio::use_awaitable, e); }

}  // namespace

void marcar_bucle(asio::io_context& bucle) { este_bucle = &bucle; }

asio::io_context* bucle_actual() { return este_bucle; }

asio::io_context& contexto() { return este_bucle ? *este_bucle : runtime().io; }

Hebra hebra() {
  if (este_bucle) return este_bucle->get_executor();
  return asio::make_strand(runtime().io);
}

struct Guardia::Estado {
  explicit Estado(Socket& s, Hebra h) : socket(&s), reloj(h) {}
  Socket* socket;  // null once the guard is gone
  asio::steady_timer reloj;
  Reloj::time_point hasta = Reloj::time_point::max();
  bool vencio = false;
  bool esperando = false;
};

namespace {
void vigilar(const std::shared_ptr<Guardia::Estado>& e);

// A loop's watchdog states that their guards let go, kept for the loop's next guards with their
// timers and any wait still pending: a timer made, waited on and cancelled for each FastCGI
// exchange cost more than the rest of its bookkeeping. A pending wait left behind runs out
// harmlessly (no socket) or, taken up again, sees its new deadline and waits on. The states die
// with the loop's context, which shuts this service down before the timers' own.
class GuardiasLibres final : public asio::execution_context::service {
 public:
  using key_type = GuardiasLibres;
  static inline asio::execution_context::id id;
  static constexpr std::size_t kTope = 256;

  explicit GuardiasLibres(asio::execution_context& c) : service(c) {}
  std::vector<std::shared_ptr<Guardia::Estado>> libres;

 private:
  void shutdown() override { libres.clear(); }
};

// This thread's loop's kept states when `hebra` is that loop (used from its thread alone, so with
// no lock); null otherwise. Made only by a guard that goes (`crear`): its timer's service is
// there by then, so this one, registered after it, is shut down first.
GuardiasLibres* libres_de(const Hebra& hebra, bool crear) {
  thread_local GuardiasLibres* libres = nullptr;  // for `este_bucle`, which a thread sets once
  if (!libres && !crear) return nullptr;
  const auto* ex = hebra.target<asio::io_context::executor_type>();
  if (!este_bucle || !ex || &ex->context() != este_bucle) return nullptr;
  if (!libres) libres = &asio::use_service<GuardiasLibres>(*este_bucle);
  return libres;
}
}  // namespace

Guardia::Guardia(Socket& socket, Hebra hebra) {
  if (auto* l = libres_de(hebra, false); l && !l->libres.empty()) {
    e_ = std::move(l->libres.back());
    l->libres.pop_back();
    e_->socket = &socket;
    e_->vencio = false;
    return;
  }
  e_ = std::make_shared<Estado>(socket, std::move(hebra));
}

Guardia::~Guardia() {
  e_->socket = nullptr;
  e_->hasta = Reloj::time_point::max();
  if (auto* l = libres_de(e_->reloj.get_executor(), true); l && l->libres.size() < GuardiasLibres::kTope) {
    l->libres.push_back(std::move(e_));
    return;
  }
  e_->reloj.cancel();
}

void Guardia::armar(Reloj::time_point hasta) {
  e_->hasta = hasta;
  e_->vencio = false;
  if (e_->esperando) {
    // A later deadline needs nothing now: the wait, when it ends, sees it and waits on. Only an
    // earlier one cuts the wait short (it re-arms itself at the new deadline).
    if (hasta < e_->reloj.expiry()) e_->reloj.cancel();
    return;
  }
  if (hasta != Reloj::time_point::max()) vigilar(e_);
}

bool Guardia::vencio() const { return e_->vencio; }

namespace {
void vigilar(const std::shared_ptr<Guardia::Estado>& e) {
  e->esperando = true;
  e->reloj.expires_at(e->hasta);
  e->reloj.async_wait([e](boost::system::error_code) {
    e->esperando = false;
    if (!e->socket) return;
    if (Reloj::now() < e->hasta) {
      if (e->hasta != Reloj::time_point::max()) vigilar(e);
      return;
    }
    e->vencio = true;
    boost::system::error_code ignorado;
    e->socket->close(ignorado);
  });
}
}  // namespace

namespace {

// Tries `direcciones` in order within the guard's deadline; `e` holds the last failure.
asio::awaitable<void> probar(Socket& socket, Guardia& guardia, const std::vector<asio::ip::tcp::endpoint>& direcciones,
                             boost::system::error_code& e) {
  for (const auto& d : direcciones) {
    boost::system::error_code c;
    socket.close(c);
    co_await socket.async_connect(Socket::endpoint_type(d), con_error(e));
    if (!e || guardia.vencio()) break;
  }
  boost::system::error_code sin_demora;  // a failure to set it changes nothing
  if (!e) socket.set_option(asio::ip::tcp::no_delay(true), sin_demora);
}

// An address literal and a port number need no lookup: the resolver's own thread would cost two
// hand-overs for the address it would give back.
std::optional<asio::ip::tcp::endpoint> de_literal(const std::string& host, const std::string& puerto) {
  boost::system::error_code e;
  const auto ip = asio::ip::make_address(host, e);
  uint16_t numero = 0;
  const char* fin = puerto.data() + puerto.size();
  const auto [p, ec] = std::from_chars(puerto.data(), fin, numero);
  if (e || puerto.empty() || ec != std::errc() || p != fin) return std::nullopt;
  return asio::ip::tcp::endpoint(ip, numero);
}

Conectado acabar(Socket& socket, Guardia& guardia, const boost::system::error_code& e, Conectado r) {
  r.vencido = guardia.vencio() || e == asio::error::operation_aborted;
  if (r.vencido) {
    r.texto = "no conecta";
  } else if (e) {
    r.texto = e.message();
  } else if (r.texto.empty()) {
    guardia.desarmar();
    r.socket.emplace(std::move(socket));
  }
  return r;
}

// A local listener with room in its queue takes a connection at once, so it is tried first,
// with no watchdog to arm and cancel: true when that settled it (connected, or `e` tells why
// not); false, the socket closed again, when the connection is still in progress.
bool local_al_instante(Socket& socket, const asio::local::stream_protocol::endpoint& punto,
                       boost::system::error_code& e) {
  socket.open(Socket::protocol_type(AF_UNIX, 0), e);
  if (!e) socket.non_blocking(true, e);  // what Asio's first wait would set anyway
  if (e) return true;
  int r;
  do {
    r = ::connect(socket.native_handle(), punto.data(), static_cast<socklen_t>(punto.size()));
  } while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  if (errno == EAGAIN || errno == EINPROGRESS) {
    boost::system::error_code c;
    socket.close(c);
    return false;
  }
  e = boost::system::error_code(errno, asio::error::get_system_category());
  return true;
}

}  // namespace

asio::awaitable<Conectado> conectar(std::string destino, Reloj::duration plazo) {
  auto ejecutor = co_await asio::this_coro::executor;
  Conectado r;
  Socket socket(ejecutor);
  boost::system::error_code e;
  const bool local = destino.size() > 4 && destino.starts_with("unix:");
  std::optional<asio::local::stream_protocol::endpoint> punto_local;
  if (local) {
    punto_local.emplace(destino.substr(5));
    if (local_al_instante(socket, *punto_local, e)) {
      if (e) {
        r.texto = e.message();
      } else {
        r.socket.emplace(std::move(socket));
      }
      co_return r;
    }
  }
  Guardia guardia(socket, ejecutor);
  guardia.armar(Reloj::now() + plazo);
  if (local) {
    co_await socket.async_connect(*punto_local, con_error(e));
  } else if (destino == "unix:") {
    e = make_error_code(asio::error::invalid_argument);
  } else {
    // host:port, the host in brackets when it is an IPv6 literal.
    std::string host, puerto;
    const auto dos = destino.rfind(':');
    if (dos == std::string::npos) {
      e = make_error_code(asio::error::invalid_argument);
    } else {
      host = destino.substr(0, dos);
      puerto = destino.substr(dos + 1);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    }
    asio::ip::tcp::resolver resolver(ejecutor);
    std::vector<asio::ip::tcp::endpoint> direcciones;
    if (auto literal = !e ? de_literal(host, puerto) : std::nullopt) {
      direcciones.push_back(*literal);
    } else if (!e) {
      // The resolver's wait is bounded too: the guard's deadline cancels it.
      asio::steady_timer limite(ejecutor);
      limite.expires_at(Reloj::now() + plazo);
      bool resuelto = false;
      limite.async_wait([&resolver, &resuelto](boost::system::error_code x) {
        if (!x && !resuelto) resolver.cancel();
      });
      const auto resultados = co_await resolver.async_resolve(host, puerto, con_error(e));
      resuelto = true;
      limite.cancel();
      for (const auto& d : resultados) direcciones.push_back(d.endpoint());
      if (!e && direcciones.empty()) r.texto = "could not resolve to any address";
    }
    if (!e && r.texto.empty()) co_await probar(socket, guardia, direcciones, e);
  }
  co_return acabar(socket, guardia, e, std::move(r));
}

namespace {

asio::ip::tcp::endpoint punto(const keldo_core::red::DireccionSocket& d) {
  const auto& o = d.ip.octetos;
  if (!d.ip.v6) return {asio::ip::address_v4(asio::ip::address_v4::bytes_type{o[0], o[1], o[2], o[3]}), d.puerto};
  asio::ip::address_v6::bytes_type b;
  std::copy(o.begin(), o.end(), b.begin());
  return {asio::ip::address_v6(b), d.puerto};
}

asio::awaitable<Conectado> conectar_a(asio::ip::tcp::endpoint destino, Reloj::duration plazo) {
  auto ejecutor = co_await asio::this_coro::executor;
  Socket socket(ejecutor);
  Guardia guardia(socket, ejecutor);
  guardia.armar(Reloj::now() + plazo);
  boost::system::error_code e;
  std::vector<asio::ip::tcp::endpoint> una(1, destino);
  co_await probar(socket, guardia, una, e);
  co_return acabar(socket, guardia, e, {});
}

}  // namespace

asio::awaitable<Conectado> conectar(const keldo_core::red::DireccionSocket& destino, Reloj::duration plazo) {
  return conectar_a(punto(destino), plazo);
}

}  // namespace keldo_red::motor
