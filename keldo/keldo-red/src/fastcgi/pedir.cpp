// One FastCGI exchange, as a coroutine on the client's own loop (see `motor`): gather the body,
// check the script, write every record from one buffer, read records to END_REQUEST, convert.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "http/tirador.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/fcgi.hpp"
#include "keldo_red/reenviar.hpp"
#include "keldo_red/servir.hpp"
#include "keldo_red/vigia.hpp"
#include "proxy/motor.hpp"

namespace keldo_red::fcgi {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using boost::system::error_code;
using motor::Reloj;

namespace {

constexpr uint64_t kTopeRespuesta = 67108864;

auto con_error(error_code& e) { return asio::redirect_error(asio::use_awaitable, e); }

servir::Respuesta falla(std::string_view texto) { return reenviar::respuesta(502, "fastcgi: " + std::string(texto)); }

// `ruta` with every link and dot-dot resolved, and (when `tipo` asks) whether it is a regular
// file; none when it does not exist. The kernel resolves it in one open and tells through /proc
// the path it reached, where resolving it a component at a time costs a system call for each one.
std::optional<std::pair<std::string, bool>> resuelto(const fs::path& ruta, bool tipo) {
  const int fd = ::open(ruta.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char enlace[40];
  std::snprintf(enlace, sizeof enlace, "/proc/self/fd/%d", fd);
  char b[PATH_MAX];
  const ssize_t n = ::readlink(enlace, b, sizeof b);
  struct stat st {};
  const bool visto = !tipo || ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!visto) return std::nullopt;
  std::string real;
  if (n > 0 && static_cast<std::size_t>(n) < sizeof b) {
    real.assign(b, static_cast<std::size_t>(n));
  } else {  // no /proc here: the long way
    std::error_code e;
    real = fs::canonical(ruta, e).native();
    if (e) return std::nullopt;
  }
  return std::pair{std::move(real), tipo && S_ISREG(st.st_mode)};
}

// The script the walk chose, still a regular file beneath the root once links are followed:
// the responder must never be handed a path it could resolve to something else.
bool guion_seguro(const std::string& raiz, const std::string& guion) {
  // Opened beneath the root the thread holds, checked by a stat to be the directory the root's
  // path names now (a root switched by moving a link is followed at once): four system calls
  // where resolving both paths takes seven. A script reached that way resolves to the same file
  // beneath the root as below; anything it refuses (a link that leaves the root and comes back,
  // a missing script) gets the exact answer below.
  const std::string_view raiz_o_barra = raiz.empty() ? std::string_view("/") : raiz;
  if (auto a = disco::MundoDisco::prestado(nullptr).abrir(raiz_o_barra, guion, O_PATH))
    return S_ISREG(a->metadatos.st_mode);
  const fs::path r = raiz_o_barra;
  const auto base = resuelto(r, false);
  const auto real = resuelto(r / fs::path(guion).relative_path(), true);
  if (!base || !real || !real->second) return false;
  const std::string& b = base->first;
  const std::string& p = real->first;
  return p.size() > b.size() && p.starts_with(b) && (b == "/" || p[b.size()] == '/');
}

struct Pedido {
  servir::Solicitud solicitud;
  Encargo encargo;
  Hecho hecho;
};

asio::awaitable<void> correr(std::shared_ptr<Pedido> p) {
  auto& enc = p->encargo;
  // The whole body first, within the limit; none, and nothing to wait for, is the usual case.
  base::Bytes cuerpo;
  const bool sin_cuerpo = p->solicitud.cuerpo.terminado();
  if (!sin_cuerpo) {
    cuerpo::Tirador tirador(std::move(p->solicitud.cuerpo));
    for (;;) {
      cuerpo::Paso paso = co_await tirador.siguiente();
      if (paso.clase == cuerpo::Paso::Clase::datos) {
        if (cuerpo.size() + paso.datos.size() > enc.tope_cuerpo) {
          p->hecho(servir::simple(413));
          co_return;
        }
        cuerpo.insert(cuerpo.end(), paso.datos.begin(), paso.datos.end());
      } else if (paso.clase == cuerpo::Paso::Clase::fallo) {
        p->hecho(servir::simple(servir::codigo_de_corte(paso.error)));
        co_return;
      } else if (paso.clase == cuerpo::Paso::Clase::fin) {
        break;
      }
    }
  }
  // Checked again when gathering a body let time pass since the walk looked.
  if (!(enc.guion_visto && sin_cuerpo) && !guion_seguro(enc.raiz, enc.guion)) {
    p->hecho(servir::simple(404));
    co_return;
  }

  const auto& s = p->solicitud;
  Parametros f;
  f.remoto = enc.conexion.remoto;
  f.raiz = enc.raiz;
  f.guion = enc.guion;
  f.resto = enc.resto;
  f.metodo = s.metodo;
  f.consulta = enc.consulta;
  f.uri = s.destino.empty() ? std::string_view("/") : std::string_view(s.destino);
  f.servidor = enc.servidor;
  f.cabeceras = &s.cabeceras;
  f.largo = cuerpo.size();
  f.puerto_local = enc.conexion.local.puerto;
  f.tls = enc.conexion.tls.has_value();

  const base::Bytes variables = pares_de(f);
  base::Bytes envio;
  // Room for every record at once: 16 bytes of head and padding at most per record.
  envio.reserve(cuerpo.size() + variables.size() + 16 * ((cuerpo.size() + variables.size()) / 65535 + 5));
  static constexpr uint8_t kResponder[8] = {0, 1, 0, 0, 0, 0, 0, 0};
  registro(kComenzar, kResponder, envio);
  registro(kParametros, variables, envio);
  registro(kParametros, {}, envio);
  if (!cuerpo.empty()) registro(kEntrada, cuerpo, envio);
  registro(kEntrada, {}, envio);
  cuerpo = base::Bytes();

  // Every answer from here on is the destination's; it is given once, so the text moves into it.
  auto dar = [&](servir::Respuesta r) {
    r.destino = std::move(enc.destino);
    p->hecho(std::move(r));
  };
  std::string_view resto = enc.destino;
  while (resto.starts_with("fastcgi://")) resto.remove_prefix(10);
  auto c = co_await motor::conectar(std::string(resto), std::chrono::seconds(10));
  if (!c.socket) {
    dar(falla(c.vencido ? "no conecta en 10 s" : c.texto));
    co_return;
  }
  auto& socket = *c.socket;
  motor::Guardia guardia(socket, co_await asio::this_coro::executor);
  const auto plazo = motor::al_menos_un_segundo(enc.inactividad);
  auto error = [&](const error_code& e) {
    return falla(guardia.vencio() ? std::string("no contestó a tiempo") : e.message());
  };

  error_code e;
  std::size_t hecho = 0;
  // A socket that does not block (a local one always) nearly always takes a usual request whole:
  // written here, with no round through the loop. What it leaves goes on below, waited for.
  if (socket.non_blocking()) {
    hecho = socket.write_some(asio::buffer(envio.data(), std::min<std::size_t>(envio.size(), 1 << 20)), e);
    if (e == asio::error::would_block) e = {};
  }
  if (hecho < envio.size()) guardia.armar(Reloj::now() + plazo);
  while (hecho < envio.size() && !e) {
    const std::size_t n = co_await socket.async_write_some(
        asio::buffer(envio.data() + hecho, std::min<std::size_t>(envio.size() - hecho, 1 << 20)), con_error(e));
    hecho += n;
    // Each write that moves bytes earns a new bound; after the last one, the first read's. A
    // failed one none: re-arming would forget that the bound ran out.
    if (!e && hecho < envio.size()) guardia.armar(Reloj::now() + plazo);
  }
  envio = base::Bytes();
  if (e) {
    dar(error(e));
    co_return;
  }

  Lector lector(std::max<uint64_t>(enc.tope_cuerpo, kTopeRespuesta));
  // A usual answer fits the first read's buffer, kept in the exchange's own frame; a longer one is
  // read on in larger pieces. Neither zero-filled: every read writes what it hands on.
  constexpr std::size_t kLectura = 65536;
  uint8_t primera[4096];
  std::unique_ptr<uint8_t[]> grande;
  asio::mutable_buffer b(primera, sizeof primera);
  // The responder cannot have answered yet: a read would try the socket in vain first. On a loop
  // of one thread the wait cannot miss the answer (its readiness is only taken up by this
  // thread, after the wait is posted), so the first read waits for it, then reads in place.
  bool esperar = socket.non_blocking() && motor::bucle_actual() != nullptr;
  for (;;) {
    guardia.armar(Reloj::now() + plazo);
    std::size_t n = 0;
    if (esperar) {
      esperar = false;
      co_await socket.async_wait(motor::Socket::wait_read, con_error(e));
      if (!e) n = socket.read_some(b, e);
      if (e == asio::error::would_block) e = {};
    } else {
      n = co_await socket.async_read_some(b, con_error(e));
    }
    if (e) {
      dar(error(e));
      co_return;
    }
    auto leido = lector.leer_respuesta(base::VistaBytes(static_cast<const uint8_t*>(b.data()), n));
    if (!leido) {
      dar(falla(leido.error()));
      co_return;
    }
    if (*leido) break;
    if (!grande) {
      grande = std::make_unique_for_overwrite<uint8_t[]>(kLectura);
      b = asio::mutable_buffer(grande.get(), kLectura);
    }
  }
  guardia.desarmar();
  socket.close(e);
  auto r = convertir(std::move(lector.salida()));
  dar(r ? std::move(*r) : falla(r.error()));
}

}  // namespace

void pedir(servir::Solicitud&& solicitud, Encargo&& encargo, Hecho&& hecho) {
  // Made in place: the request's and the errand's many strings move once.
  auto p = std::make_shared<Pedido>(std::move(solicitud), std::move(encargo), std::move(hecho));
  asio::co_spawn(motor::hebra(), correr(std::move(p)), asio::detached);
}

}  // namespace keldo_red::fcgi
