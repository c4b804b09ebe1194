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
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "keldo_cli/control.hpp"

namespace keldo::control {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using nlohmann::json;

namespace {

constexpr auto kSinExcepcion = asio::as_tuple(asio::use_awaitable);

std::string compacto(const json& valor) { return valor.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

asio::awaitable<void> atender(stream_protocol::socket socket, std::shared_ptr<const Control> control,
                              std::size_t linea_maxima) {
  std::string entrada;
  for (;;) {
    auto [error, n] =
        co_await asio::async_read_until(socket, asio::dynamic_buffer(entrada, linea_maxima), '\n', kSinExcepcion);
    if (error == asio::error::not_found) {
      // No blob fits in a longer line; there is no next line to find either, so the answer ends it.
      std::string aviso = compacto(
          {{"error", "pedido demasiado largo: más de " + std::to_string(linea_maxima) + " bytes en una línea"}});
      co_await asio::async_write(socket, asio::buffer(aviso), kSinExcepcion);
      co_return;
    }
    if (error) co_return;
    std::string_view linea(entrada.data(), n - 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);
    if (!base::utf8_valido(linea)) co_return;
    std::string respuesta = compacto(control->atender_linea(linea));
    entrada.erase(0, n);
    auto [error_escritura, escritos] = co_await asio::async_write(socket, asio::buffer(respuesta), kSinExcepcion);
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
  std::size_t linea_maxima = kLineaMaxima;
  std::thread hilo;

  asio::awaitable<void> aceptar() {
    for (;;) {
      auto [error, socket] = co_await aceptor.async_accept(kSinExcepcion);
      if (error) {
        std::cerr << "keldo: " << error_de(ruta, error.message()) << std::endl;
        co_return;
      }
      asio::co_spawn(io, atender(std::move(socket), control, linea_maxima), asio::detached);
    }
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
                                                                std::size_t linea_maxima) {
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
  impl->linea_maxima = linea_maxima;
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
