// The socket's server side: one Asio thread; each connection is a coroutine that reads a line,
// answers it and reads the next, so connections interleave and one connection's requests are
// answered in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <span>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_set>

#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "keldo_cli/control.hpp"
#include "pedido.hpp"

namespace keldo::control {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using nlohmann::json;

namespace {

constexpr auto kSinExcepcion = asio::as_tuple(asio::use_awaitable);

std::string compacto(const json& valor) { return valor.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

// A connection that has not yet sent a whole line gets no more than this between reads: the
// operator's tools write their first line at once.
constexpr std::chrono::milliseconds kCallada = std::chrono::seconds(5);

struct Limites {
  std::size_t linea_maxima;
  std::chrono::milliseconds inactividad;
  std::size_t conexiones;
};

// One connection and its deadline: the watcher closes the socket when the deadline passes
// without being pushed on, which ends whatever read or write is waiting.
struct Conexion {
  explicit Conexion(stream_protocol::socket s) : socket(std::move(s)), plazo(socket.get_executor()) {}
  stream_protocol::socket socket;
  asio::steady_timer plazo;
  bool hablo = false;         // it has sent a whole line
  std::size_t recibidos = 0;  // bytes read before its first whole line
};

asio::awaitable<void> vigilar(std::shared_ptr<Conexion> c) {
  while (c->socket.is_open()) {
    co_await c->plazo.async_wait(kSinExcepcion);
    if (c->plazo.expiry() <= asio::steady_timer::clock_type::now()) {
      boost::system::error_code e;
      c->socket.close(e);
    }
  }
}

// The bytes read and not yet answered. Its room doubles but is never written before a read
// fills it, so a line costs about its own size in resident memory, not the buffer's capacity.
class Entrada {
 public:
  // At least `minimo` bytes of free room, the whole never past `tope`.
  std::span<char> hueco(std::size_t minimo, std::size_t tope) {
    if (capacidad_ - usado_ < minimo) {
      const std::size_t nueva = std::min(tope, std::max(usado_ + minimo, capacidad_ * 2));
      auto datos = std::make_unique_for_overwrite<char[]>(nueva);
      std::copy_n(datos_.get(), usado_, datos.get());
      datos_ = std::move(datos);
      capacidad_ = nueva;
    }
    return {datos_.get() + usado_, std::min(capacidad_, tope) - usado_};
  }
  void anadir(std::size_t n) { usado_ += n; }
  std::string_view texto() const { return {datos_.get(), usado_}; }
  // Drops the first `n` bytes; what follows them moves to a buffer of its own size.
  void descartar(std::size_t n) {
    Entrada resto;
    std::copy_n(datos_.get() + n, usado_ - n, resto.hueco(usado_ - n, usado_ - n).data());
    resto.anadir(usado_ - n);
    *this = std::move(resto);
  }

 private:
  std::unique_ptr<char[]> datos_;
  std::size_t usado_ = 0;
  std::size_t capacidad_ = 0;
};

// The line is parsed and its buffer given back before the request runs, so a blob's request
// never holds the line, its parsed text and the decoded blob at once.
asio::awaitable<void> atender(std::shared_ptr<Conexion> c, std::shared_ptr<const Control> control, Limites limites) {
  constexpr std::size_t kTrozo = std::size_t{64} << 10;
  // The blobs of the connection not yet settled. Those of a connection that ends are kept, as
  // each was answered with its hash: settled here, whatever ended it.
  std::optional<keldo_arbol::almacen::Lote> subida;
  struct AlTerminar {
    std::optional<keldo_arbol::almacen::Lote>& subida;
    ~AlTerminar() {
      if (subida) (void)subida->asentar();
    }
  } al_terminar{subida};
  Entrada entrada;
  std::size_t visto = 0;  // the first `visto` bytes hold no line feed
  auto seguir = [&] { c->plazo.expires_after(c->hablo ? limites.inactividad : std::min(limites.inactividad, kCallada)); };
  for (;;) {
    const std::size_t salto = entrada.texto().find('\n', visto);
    if (salto == std::string_view::npos) {
      visto = entrada.texto().size();
      if (visto >= limites.linea_maxima) {
        // No blob fits in a longer line; there is no next line to find either, so the answer ends it.
        std::string aviso = compacto({{"error", "pedido demasiado largo: más de " +
                                                    std::to_string(limites.linea_maxima) + " bytes en una línea"}});
        seguir();
        co_await asio::async_write(c->socket, asio::buffer(aviso), kSinExcepcion);
        co_return;
      }
      const std::span<char> hueco = entrada.hueco(std::min(kTrozo, limites.linea_maxima - visto), limites.linea_maxima);
      seguir();
      auto [error, n] = co_await c->socket.async_read_some(asio::buffer(hueco.data(), hueco.size()), kSinExcepcion);
      entrada.anadir(n);
      c->recibidos += n;
      if (error) co_return;
      continue;
    }
    c->hablo = true;
    std::string_view linea = entrada.texto().substr(0, salto);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (!base::utf8_valido(linea)) co_return;
    std::string respuesta;
    {
      auto pedido = leer_pedido(linea);
      entrada.descartar(salto + 1);
      visto = 0;
      // A request may take long (a reload, a large publication): no deadline while it runs.
      c->plazo.expires_at(asio::steady_timer::time_point::max());
      respuesta = compacto(pedido ? control->atender_pedido(*pedido, subida) : error(pedido.error()));
    }
    seguir();
    auto [error_escritura, escritos] = co_await asio::async_write(c->socket, asio::buffer(respuesta), kSinExcepcion);
    if (error_escritura || escritos == 0) co_return;
  }
}

std::string error_de(const Ruta& ruta, const std::string& razon) {
  return "socket de control " + ruta.string() + ": " + razon;
}

// Each missing ancestor is made 0750: the socket's folder is no place for other users.
bool crear_carpetas(const Ruta& carpeta) {
  Ruta parcial;
  for (const auto& parte : carpeta) {
    parcial /= parte;
    if (::mkdir(parcial.c_str(), 0750) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

struct Escucha::Impl {
  Ruta ruta;
  struct ::stat atado {};  // the socket file as bound, to remove only that one at the end
  asio::io_context io{1};
  stream_protocol::acceptor aceptor{io};
  std::shared_ptr<const Control> control;
  Limites limites{};
  std::unordered_set<std::shared_ptr<Conexion>> abiertas;  // only touched on the socket's thread
  std::thread hilo;

  // Past the cap, a connection that has not yet sent a whole line makes room: the one that sent
  // the least. Silent clients never keep the operator out; ones that spoke are never cut.
  bool hacer_sitio() {
    std::shared_ptr<Conexion> callada;
    for (const auto& c : abiertas)
      if (!c->hablo && (!callada || c->recibidos < callada->recibidos)) callada = c;
    if (!callada) return false;
    abiertas.erase(callada);
    boost::system::error_code e;
    callada->socket.close(e);
    callada->plazo.cancel();
    return true;
  }

  asio::awaitable<void> aceptar() {
    for (;;) {
      auto [error, socket] = co_await aceptor.async_accept(kSinExcepcion);
      if (error) {
        std::cerr << "keldo: " << error_de(ruta, error.message()) << std::endl;
        co_return;
      }
      auto c = std::make_shared<Conexion>(std::move(socket));
      if (abiertas.size() >= limites.conexiones && !hacer_sitio()) {
        asio::co_spawn(io, rechazar(c, limites.conexiones), asio::detached);
        continue;
      }
      abiertas.insert(c);
      asio::co_spawn(io, vigilar(c), asio::detached);
      asio::co_spawn(io, atender(c, control, limites), [this, c](std::exception_ptr) {
        abiertas.erase(c);
        boost::system::error_code e;
        c->socket.close(e);
        c->plazo.cancel();
      });
    }
  }

  // Past the cap: one error line, written within a second, and the connection ends.
  static asio::awaitable<void> rechazar(std::shared_ptr<Conexion> c, std::size_t tope) {
    const std::string aviso =
        compacto({{"error", "demasiadas conexiones al socket de control (más de " + std::to_string(tope) + ")"}});
    c->plazo.expires_after(std::chrono::seconds(1));
    asio::co_spawn(c->socket.get_executor(), vigilar(c), asio::detached);
    co_await asio::async_write(c->socket, asio::buffer(aviso), kSinExcepcion);
    boost::system::error_code e;
    c->socket.close(e);
    c->plazo.cancel();
  }
};

Escucha::Escucha(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Escucha::~Escucha() {
  impl_->io.stop();
  if (impl_->hilo.joinable()) impl_->hilo.join();
  struct ::stat ahora {};
  if (::lstat(impl_->ruta.c_str(), &ahora) == 0 && ahora.st_dev == impl_->atado.st_dev &&
      ahora.st_ino == impl_->atado.st_ino)
    ::unlink(impl_->ruta.c_str());
}

base::Resultado<std::unique_ptr<Escucha>, std::string> escuchar(const Ruta& ruta,
                                                                std::shared_ptr<const Control> control,
                                                                std::size_t linea_maxima,
                                                                std::chrono::milliseconds inactividad,
                                                                std::size_t conexiones_maximas) {
  // Only a socket is taken for an earlier run's leftover; removing any other file would let a
  // mistyped path delete it.
  struct ::stat previo {};
  if (::lstat(ruta.c_str(), &previo) == 0) {
    if (!S_ISSOCK(previo.st_mode)) return base::fallo(error_de(ruta, "ya existe y no es un socket"));
    if (::unlink(ruta.c_str()) != 0 && errno != ENOENT) return base::fallo(error_de(ruta, std::strerror(errno)));
  } else if (errno != ENOENT) {
    return base::fallo(error_de(ruta, std::strerror(errno)));
  }
  if (ruta.has_parent_path() && !crear_carpetas(ruta.parent_path()))
    return base::fallo(error_de(ruta, std::strerror(errno)));

  // The endpoint's constructor throws on a path too long for a socket address.
  if (ruta.native().size() >= sizeof(sockaddr_un::sun_path))
    return base::fallo(error_de(ruta, std::strerror(ENAMETOOLONG)));
  auto impl = std::make_unique<Escucha::Impl>();
  impl->ruta = ruta;
  impl->control = std::move(control);
  impl->limites = {linea_maxima, inactividad, std::max<std::size_t>(conexiones_maximas, 1)};
  boost::system::error_code error;
  impl->aceptor.open(stream_protocol(), error);
  if (!error) impl->aceptor.bind(stream_protocol::endpoint(ruta.string()), error);
  if (!error) impl->aceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return base::fallo(error_de(ruta, error.message()));
  // Never through a link that replaced the socket after the bind.
  if (::fchmodat(AT_FDCWD, ruta.c_str(), 0660, AT_SYMLINK_NOFOLLOW) != 0 || ::lstat(ruta.c_str(), &impl->atado) != 0)
    return base::fallo(error_de(ruta, std::strerror(errno)));

  asio::co_spawn(impl->io, impl->aceptar(), asio::detached);
  auto* io = &impl->io;
  impl->hilo = std::thread([io] { io->run(); });
  return std::make_unique<Escucha>(std::move(impl));
}

}  // namespace keldo::control
