/*
 * Talks to the control socket as a blocking client, one line of JSON each way. A connection is
 * opened once and then carries any number of requests; `pedir` sends its whole request before it
 * looks for the answer. Bytes received past the answer's line feed wait in `leido_` for the next
 * call, so two calls on one client must not overlap.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "keldo_cli/control.hpp"

namespace keldo::control {

namespace {

constexpr std::size_t kBufer = 8192;

std::string razon(int numero) { return std::strerror(numero); }

}  // namespace

base::Resultado<Cliente, std::string> Cliente::conectar(const Ruta& ruta) {
  auto fallo = [&](int numero) {
    return base::fallo(ruta.string() + ": " + razon(numero) + " (¿está corriendo `keldo serve`?)");
  };
  sockaddr_un direccion{};
  direccion.sun_family = AF_UNIX;
  const std::string& texto = ruta.native();
  // The copy below takes size() + 1 bytes, so the terminating NUL needs room too: with a 108-byte
  // `sun_path`, 107 bytes is the longest path that passes.
  if (texto.size() >= sizeof(direccion.sun_path)) return fallo(ENAMETOOLONG);
  std::memcpy(direccion.sun_path, texto.c_str(), texto.size() + 1);
  base::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valido()) return fallo(errno);
  int r;
  do r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&direccion), sizeof(direccion));
  while (r != 0 && errno == EINTR);
  if (r != 0) return fallo(errno);
  return Cliente(std::move(fd));
}

base::Resultado<nlohmann::json, std::string> Cliente::pedir(const nlohmann::json& pedido) {
  std::string_view salida;
  // `replace` writes U+FFFD for invalid UTF-8, where the default handler would throw. Line feeds
  // inside strings come out escaped, so the appended one alone ends the request.
  std::string linea = pedido.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  salida = linea;
  while (!salida.empty()) {
    // MSG_NOSIGNAL: a server that went away is an error to report, not a SIGPIPE.
    ssize_t n = ::send(fd_.get(), salida.data(), salida.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(razon(errno));
    salida.remove_prefix(static_cast<std::size_t>(n));
  }

  std::size_t fin;
  while ((fin = leido_.find('\n')) == std::string::npos) {
    // Tested before each read, so `leido_` may pass the limit by up to one `kBufer`.
    if (leido_.size() > kLineaMaxima) return base::fallo(std::string("respuesta demasiado larga"));
    char bufer[kBufer];
    ssize_t n = ::read(fd_.get(), bufer, sizeof(bufer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fallo(razon(errno));
    if (n == 0) return base::fallo(std::string("el servidor cerró"));
    leido_.append(bufer, static_cast<std::size_t>(n));
  }
  std::string respuesta = leido_.substr(0, fin);
  leido_.erase(0, fin + 1);
  if (!respuesta.empty() && respuesta.back() == '\r') respuesta.pop_back();
  if (!base::utf8_valido(respuesta)) return base::fallo(std::string("la respuesta no es UTF-8 válido"));
  try {
    return nlohmann::json::parse(respuesta);
  } catch (const nlohmann::json::exception& e) {
    return base::fallo(std::string(e.what()));
  }
}

}  // namespace keldo::control
