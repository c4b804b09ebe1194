// HTTP/1.1 (and 1.0) on one connection: Beast parses request heads (`Lector`) and bodies;
// response heads and framing are written here, so that the body can stream from a pulled `Cuerpo`.
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "buzon.hpp"
#include "cabeceras.hpp"
#include "encuadre.hpp"
#include "keldo_red/mensaje.hpp"
#include "lector.hpp"
#include "mapas.hpp"
#include "pluma.hpp"
#include "sesion.hpp"

namespace keldo_red::servir {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Reloj = std::chrono::steady_clock;
using namespace std::string_view_literals;

namespace {

constexpr std::size_t kTrozoEntrada = 65536;
// How far a request body is read ahead of a reader that has started pulling it.
constexpr std::size_t kAdelanto = 1 << 20;
// File bodies from this size on are sent without a read into user space: from a mapping with the
// head, or by sendfile, at most a trozo per call.
constexpr uint64_t kSinCopia = 16384;
constexpr uint64_t kTrozoSinCopia = uint64_t{1} << 30;

auto con_error(error_code& e) { return asio::redirect_error(asio::use_awaitable, e); }

// The look a handler takes at its client while it works (`Solicitud::cliente_se_fue`): a peek
// that takes no byte. The connection lets go of the descriptor, under the lock, before the
// socket can close, so a late look never lands on a descriptor reused by another connection.
struct SondaCliente {
  std::mutex m;
  int fd;
  explicit SondaCliente(int d) : fd(d) {}
  bool se_fue() {
    std::lock_guard l(m);
    if (fd < 0) return false;
    char c;
    const auto n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
  // Sets the descriptor looked through. `solo_aqui`: the connection's own references are all
  // there are, so no look runs now or can start; the fence orders this write after the looks
  // of any thread that let its reference go.
  void poner(int d, bool solo_aqui) {
    if (solo_aqui) {
      std::atomic_thread_fence(std::memory_order_acquire);
      fd = d;
      return;
    }
    std::lock_guard l(m);
    fd = d;
  }
};

// Lets go of the request's probe when the request's turn on the connection ends, however it ends.
struct SoltarSonda {
  std::shared_ptr<SondaCliente> sonda;
  const Solicitud* pedido = nullptr;
  ~SoltarSonda() {
    // Held by the connection's last probe, this guard, and the request's own closure when the
    // handler left it there: no one else.
    if (sonda) sonda->poner(-1, sonda.use_count() == 3 && pedido->cliente_se_fue);
  }
};

std::optional<uint64_t> leer_largo(std::string_view v) {
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || v.empty()) return std::nullopt;
  return n;
}

// A head the parser refused, as opposed to a connection that ended or timed out.
bool mal_formada(const error_code& e) {
  static const auto& http_cat = http::make_error_code(http::error::bad_target).category();
  return e.category() == http_cat && e != http::error::end_of_stream && e != http::error::partial_message;
}

// A refusal the parser decided, written before the connection closes.
asio::awaitable<void> rechazar(Sesion& s, unsigned estado) {
  std::string cabeza = "HTTP/1.1 " + std::to_string(estado) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(estado))) +
                       "\r\nDate: " + fecha_http() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  error_code e;
  co_await asio::async_write(*s.io, asio::buffer(cabeza), con_error(e));
}

// An answer sent before the request was read to its end (a refusal, or a handler that did not
// want the body) may find the peer still sending. Closing on unread bytes makes the kernel answer
// with a reset, which can throw the answer away before the peer has read it; so our side is shut
// and what still comes is read out until the peer ends or a second passes, however much it is.
asio::awaitable<void> drenar(Sesion& s) {
  s.io->cerrar_escritura();
  s.io->limite_extra(Reloj::now() + std::chrono::seconds(1));
  std::array<char, 16384> tirar;
  for (;;) {
    error_code e;
    const auto n = co_await s.io->async_read_some(asio::buffer(tirar), con_error(e));
    if (e || n == 0) break;
  }
}

bool pide_cierre(const Cabeceras& c) {
  for (const auto& [nombre, valor] : c.pares()) {
    if (!igual_sin_caso(nombre, "connection")) continue;
    std::string_view resto = valor;
    for (;;) {
      const size_t coma = resto.find(',');
      if (igual_sin_caso(sin_blancos(resto.substr(0, coma)), "close")) return true;
      if (coma == std::string_view::npos) break;
      resto.remove_prefix(coma + 1);
    }
  }
  return false;
}

// A line of the head that begins with a blank continues the one before it.
bool plegada(std::string_view cabeza) {
  // One pass over the line ends.
  for (auto i = cabeza.find('\n'); i != std::string_view::npos && i + 1 < cabeza.size(); i = cabeza.find('\n', i + 1))
    if (cabeza[i + 1] == ' ' || cabeza[i + 1] == '\t') return true;
  return false;
}

// Parses a head from what is buffered: true once that settles it (parsed, refused, or too large
// for the buffer), with `e` telling which; false while more must be read. A head that came
// whole in one read needs no coroutine of its own.
bool cabeza_ya(Sesion& s, Lector& lector, error_code& e) {
  if (s.entrada.size() == 0) return false;
  const auto n = lector.put(s.entrada.data(), e);
  // A folded line (obs-fold) would be unfolded into another value than a front proxy may have
  // read: refused, as RFC 9112 §5.2 lets a server do. The head came whole in this one put.
  if (!e && lector.is_header_done() && plegada({static_cast<const char*>(s.entrada.data().data()), n}))
    e = http::error::bad_value;
  s.entrada.consume(n);
  if (e != http::error::need_more) return true;
  if (s.entrada.size() == s.entrada.max_size()) {
    e = http::error::buffer_overflow;
    return true;
  }
  return false;
}

// Reads until the head is parsed, as Beast's read of a header does, but parsing what is
// buffered at once: no composed operation, no completion posted through the loop.
asio::awaitable<void> leer_cabeza(Sesion& s, Lector& lector, error_code& e) {
  for (;;) {
    e = {};
    const auto n = co_await s.io->async_leer(s.entrada.prepare(boost::beast::read_size(s.entrada, kTrozoEntrada)),
                                             con_error(e));
    if (e == asio::error::eof) {
      e = {};
      if (lector.got_some())
        lector.put_eof(e);
      else
        e = http::error::end_of_stream;
      co_return;
    }
    if (e) co_return;
    s.entrada.commit(n);
    if (cabeza_ya(s, lector, e)) co_return;
  }
}

// Writes what the socket takes at once, without a trip through the loop: true when that was all
// of `b`; otherwise `resto` holds what is left, for `enviar_resto`. Clears `e`.
bool enviar_ya(Sesion& s, std::span<const asio::const_buffer> b, error_code& e, escucha::Buferes& resto,
               bool sigue_mas = false) {
  e = {};
  resto.sigue_mas = sigue_mas;
  for (const auto& x : b)
    if (x.size() > 0) resto.b[resto.n++] = x;
  std::size_t hecho = s.io->escribir_ya(resto);
  std::size_t i = 0;
  for (; i < resto.n && hecho >= resto.b[i].size(); ++i) hecho -= resto.b[i].size();
  if (i == resto.n) return true;
  resto.b[i] += hecho;
  std::move(resto.b.begin() + static_cast<std::ptrdiff_t>(i), resto.b.begin() + static_cast<std::ptrdiff_t>(resto.n),
            resto.b.begin());
  resto.n -= i;
  return false;
}

asio::awaitable<void> enviar_resto(Sesion& s, const escucha::Buferes& resto, error_code& e) {
  co_await asio::async_write(*s.io, std::span(resto.b.data(), resto.n), con_error(e));
}

// The handler's answer. Handlers mostly answer inside the call: that answer is taken as it is,
// with no trip through the loop. One that comes later comes through the connection's signal.
struct Espera {
  explicit Espera(Senal::Debil s) : senal(std::move(s)) {}
  std::optional<Respuesta> respuesta;
  const std::thread::id hilo = std::this_thread::get_id();
  bool dentro = false;  // inside the handler's call; read on the loop's thread alone
  const Senal::Debil senal;
};

// "HTTP/1.1 200 OK\r\n" for every status, made once.
std::string_view linea_de_estado(unsigned estado) {
  static const auto kLineas = [] {
    std::vector<std::string> v(1000);
    for (unsigned e = 100; e < v.size(); ++e)
      v[e] = "HTTP/1.1 " + std::to_string(e) + " " +
             std::string(http::obsolete_reason(static_cast<http::status>(e))) + "\r\n";
    return v;
  }();
  return kLineas[estado];
}

struct Cabeza {
  std::optional<uint64_t> largo;  // the Content-Length sent, if any
  bool troceado = false;
  bool mantener = false;  // the framing lets the connection go on after this answer
};

// The response head, written into `t`; `largo_cuerpo` is the exact body size when known. A
// `tunel` head (a 101, a 2xx to CONNECT) hands the connection over: it frames no body and says
// nothing of keeping it. `estado` is 100 to 999.
Cabeza escribir_cabeza(std::string& t, const Respuesta& r, unsigned estado, bool tunel, bool sin_cuerpo, bool mantener,
                       bool version10, std::optional<uint64_t> largo_cuerpo) {
  static constexpr std::string_view kFin = "\r\n", kSep = ": ", kLargo = "Content-Length: ",
                                    kTrozos = "Transfer-Encoding: chunked\r\n", kCierre = "Connection: close\r\n",
                                    kVivo = "Connection: keep-alive\r\n", kFecha = "Date: ";
  const std::string_view linea = linea_de_estado(estado);
  const std::string& fecha = fecha_http();
  std::size_t tope = linea.size() + kFecha.size() + fecha.size() + kLargo.size() + 20 + kTrozos.size() +
                     kVivo.size() + 3 * kFin.size();
  for (const auto& [nombre, valor] : r.cabeceras.pares()) tope += nombre.size() + valor.size() + 4;
  t.resize(tope);

  Cabeza c;
  Pluma p(t.data());
  p << linea;
  bool con_fecha = false;
  for (const auto& [nombre, valor] : r.cabeceras.pares()) {
    if (!nombre_valido(nombre) || !valor_valido(valor)) continue;
    const Campo campo = campo_de(nombre);
    if (campo == Campo::Transferencia || campo == Campo::Vivo) continue;
    if (tunel ? campo == Campo::Largo : campo == Campo::Salto) continue;
    if (campo == Campo::Largo) {
      auto l = leer_largo(valor);
      if (!l || c.largo) continue;
      c.largo = l;
    }
    con_fecha = con_fecha || campo == Campo::Fecha;
    p << nombre << kSep << valor << kFin;
  }
  if (!con_fecha) p << kFecha << fecha << kFin;
  if (!tunel && estado != 204 && estado != 304 && !c.largo) {
    if (largo_cuerpo) {
      c.largo = largo_cuerpo;
      p << kLargo << *largo_cuerpo << kFin;
    } else if (!sin_cuerpo && !version10) {
      c.troceado = true;
      p << kTrozos;
    }
  }
  // HTTP/1.0 without a length ends the body by closing.
  mantener = mantener && (sin_cuerpo || c.largo || c.troceado);
  c.mantener = mantener;
  if (!tunel) {
    if (!mantener && !version10) p << kCierre;
    if (mantener && version10) p << kVivo;
  }
  p << kFin;
  t.resize(static_cast<std::size_t>(p.fin() - t.data()));
  return c;
}

}  // namespace

asio::awaitable<void> servir_h1(Sesion& s) {
  const auto& limites = s.estado->config.limits;
  const auto cabeza_max = std::chrono::seconds(std::clamp<uint64_t>(limites.header_timeout, 1, uint64_t{1} << 32));
  const auto bytes_cabeza = static_cast<uint32_t>(std::clamp<uint64_t>(limites.max_header_bytes, 8192, UINT32_MAX));
  bool ociosa = false;
  std::shared_ptr<Espera> espera;
  std::string cabeza_texto;  // the response head, its room kept from one request to the next
  Solicitud p;               // each request's, parsed into the last one's room
  std::shared_ptr<SondaCliente> sonda_previa;  // the probe `p.cliente_se_fue` looks through
  Sobrantes sobrantes;
  s.al_terminar = [&s, &ociosa] {
    if (ociosa) s.io->cancelar();
  };

  for (;;) {
    if (s.terminar) co_return;
    error_code e;
    if (s.entrada.size() == 0) {
      // Waiting for the next request: the idle deadline alone applies, and a stop ends it. A
      // buffer grown by a large head is given back; idle connections keep a small one.
      if (s.entrada.capacity() > 16384) s.entrada.shrink_to_fit();
      if (cabeza_texto.capacity() > 16384) cabeza_texto = std::string();
      ociosa = true;
      if (s.ocio) s.io->limite_extra(Reloj::now() + *s.ocio);
      const auto n = co_await s.io->async_leer(s.entrada.prepare(2048), con_error(e));
      s.io->sin_limite_extra();
      ociosa = false;
      if (e || n == 0) co_return;
      s.entrada.commit(n);
    }

    sobrantes.recoger(p);
    Lector parser(p, sobrantes);
    parser.header_limit(bytes_cabeza);
    parser.body_limit(boost::none);  // the body guard of the handler caps bodies
    // The head time-out bounds the wait for the rest of a head; one read whole waits for nothing.
    if (!cabeza_ya(s, parser, e)) {
      s.io->limite_extra(Reloj::now() + cabeza_max);
      co_await leer_cabeza(s, parser, e);
      s.io->sin_limite_extra();
    }
    if (e) {
      if (e == http::error::header_limit || mal_formada(e)) {
        co_await rechazar(s, e == http::error::header_limit ? 431 : 400);
        co_await drenar(s);
      }
      co_return;
    }

    const bool version10 = parser.version10();
    const bool es_head = parser.metodo() == http::verb::head;
    const bool espera_continuar = !version10 && parser.espera_continuar();
    const bool pide_mejora = parser.pide_mejora() && !version10;
    const bool es_connect = parser.metodo() == http::verb::connect && !version10;
    p.version = version10 ? Version::Http10 : Version::Http11;
    if (!encuadre_unico(p.cabeceras, p.version) || (p.autoridad && !host_valido(*p.autoridad))) {
      co_await rechazar(s, 400);
      co_await drenar(s);
      co_return;
    }

    Toma buzon;
    bool cuerpo_leido = parser.is_done();
    if (cuerpo_leido) {
      p.cuerpo = cuerpo::vacio();
    } else {
      std::optional<uint64_t> largo;
      if (auto l = parser.content_length()) largo = *l;
      buzon = Toma(std::make_shared<Buzon>(largo, [senal = s.senal->debil()] { senal.despertar(); }));
      p.cuerpo = Buzon::cuerpo(buzon.compartido());
    }

    SoltarSonda sonda;
    if (const int fd = s.io->descriptor(); fd >= 0) {
      // The last request's probe serves again when nothing but its own field here holds it: no
      // handler that kept it can look through it at a request it was not given for.
      if (!sonda_previa || sonda_previa.use_count() != 2 || !p.cliente_se_fue) {
        sonda_previa = std::make_shared<SondaCliente>(fd);
        p.cliente_se_fue = [c = sonda_previa] { return c->se_fue(); };
      } else {
        sonda_previa->poner(fd, /*solo_aqui=*/true);
      }
      sonda.sonda = sonda_previa;
      sonda.pedido = &p;
    } else {
      p.cliente_se_fue = nullptr;
    }

    // The last request's wait is used again unless its handler still holds on to it.
    if (!espera || espera.use_count() > 1) espera = std::make_shared<Espera>(s.senal->debil());
    espera->respuesta.reset();
    espera->dentro = true;
    (*s.atender)(std::move(p), s.conexion, s.estado, [espera](Respuesta&& r) {
      if (std::this_thread::get_id() == espera->hilo && espera->dentro) {
        espera->respuesta = std::move(r);
        return;
      }
      // A later answer on the connection's loop (a proxied one) is kept where the loop reads it,
      // with no closure of its own to move it through.
      if (espera->senal.en_hebra_si_aqui([&] { espera->respuesta = std::move(r); })) return;
      espera->senal.en_hebra([espera, r = std::move(r)]() mutable { espera->respuesta = std::move(r); });
    });
    espera->dentro = false;
    p.cuerpo = cuerpo::Cuerpo();  // the handler took what it keeps: a body it left goes now

    // Feed the body as the handler pulls it, until the answer comes.
    bool continuado = false;
    bool roto = false;
    bool pedido = false;  // the reader asked once: from then on the connection reads ahead of it
    base::Bytes lectura;
    while (!espera->respuesta) {
      // Reading only while the reader waits costs two thread hops per chunk; a bounded lead
      // lets a large upload stream at the socket's pace.
      if (!cuerpo_leido && !roto &&
          (buzon->espera() || (pedido && !buzon->abandonado() && buzon->en_cola() < kAdelanto))) {
        pedido = true;
        if (espera_continuar && !continuado) {
          continuado = true;
          static constexpr std::string_view kContinuar = "HTTP/1.1 100 Continue\r\n\r\n";
          co_await asio::async_write(*s.io, asio::buffer(kContinuar), con_error(e));
        }
        // One buffer for every read, and a chunk of just what came: a fresh chunk per read would
        // be zeroed whole however little the socket had.
        if (lectura.empty()) {
          lectura.resize(kTrozoEntrada);
          // A read takes what room the buffer has (a new connection's is the 2 KiB of its first
          // read): room for a whole chunk lets each read bring one, not a couple of packets.
          s.entrada.reserve(kTrozoEntrada);
        }
        parser.dar_destino(lectura.data(), lectura.size());
        if (!e) co_await http::async_read_some(*s.io, s.entrada, parser, con_error(e));
        if (e == http::error::need_buffer) e = {};
        const auto leidos = static_cast<std::ptrdiff_t>(lectura.size() - parser.libre());
        parser.dar_destino(nullptr, 0);
        buzon->empujar(base::Bytes(lectura.begin(), lectura.begin() + leidos));
        if (e) {
          roto = true;
          buzon->fallar(std::make_error_code(std::errc::connection_aborted));
        } else if (parser.is_done()) {
          cuerpo_leido = true;
          buzon->terminar();
        }
        continue;
      }
      s.io->en_espera(true);
      co_await s.senal->esperar();
      s.io->en_espera(false);
    }
    if (roto) co_return;

    Respuesta r = std::move(*espera->respuesta);
    espera->respuesta.reset();
    unsigned estado = r.estado;
    const bool mejora =
        r.al_mejorar && ((estado == 101 && pide_mejora) || (es_connect && estado >= 200 && estado < 300));
    if (estado < 100 || estado > 999 || (estado < 200 && !mejora)) estado = 500;
    // A body left unread cannot be skipped safely: the connection ends after this answer. So it
    // does when the handler asks for it ("Connection: close", a refusal that wants the peer gone).
    const bool mantener = !s.terminar && cuerpo_leido && parser.keep_alive() && !pide_cierre(r.cabeceras);
    const bool sin_cuerpo = es_head || estado < 200 || estado == 204 || estado == 304;
    const auto medida = r.cuerpo.medida();
    const Cabeza cabeza =
        escribir_cabeza(cabeza_texto, r, estado, mejora, sin_cuerpo, mantener, version10, medida.exacto);
    const bool troceado = cabeza.troceado;
    bool seguir = cabeza.mantener;

    if (mejora) {
      co_await asio::async_write(*s.io, asio::buffer(cabeza_texto), con_error(e));
      if (e) co_return;
      auto resto = s.entrada.data();
      base::Bytes restantes(static_cast<const uint8_t*>(resto.data()),
                            static_cast<const uint8_t*>(resto.data()) + resto.size());
      r.al_mejorar(s.io->soltar(), std::move(restantes));
      co_return;
    }

    // The last bytes before the connection ends wait in the kernel for its FIN (`sigue_mas`).
    if (sin_cuerpo) {
      const asio::const_buffer b = asio::buffer(cabeza_texto);
      if (escucha::Buferes resto; !enviar_ya(s, std::span(&b, 1), e, resto, /*sigue_mas=*/!seguir))
        co_await enviar_resto(s, resto, e);
    } else {
      // The head goes out with the first chunk when that one is ready at once.
      bool cabeza_enviada = false;
      bool sin_copia = !troceado && s.io->envia_archivos();
      uint64_t enviados = 0;
      for (;;) {
        // A large file body goes from the page cache to the socket after the head; a small one
        // is read and goes out with the head in one write.
        if (auto t = sin_copia ? r.cuerpo.tramo_archivo() : std::nullopt; t && t->cuenta >= kSinCopia) {
          const uint64_t cuenta = cabeza.largo ? std::min(t->cuenta, *cabeza.largo - enviados) : t->cuenta;
          if (cuenta > 0) {
            if (!cabeza_enviada) {
              cabeza_enviada = true;
              // A body this thread keeps mapped goes out with the head in one write.
              if (const auto mapa = mapas::de(*t, cuenta)) {
                const std::array<asio::const_buffer, 2> b{asio::buffer(cabeza_texto),
                                                          asio::buffer(mapa->datos() + t->desde, cuenta)};
                if (escucha::Buferes resto; !enviar_ya(s, b, e, resto)) co_await enviar_resto(s, resto, e);
                if (e) break;
                r.cuerpo.tomado(cuenta);
                enviados += cuenta;
                continue;
              }
              const asio::const_buffer b = asio::buffer(cabeza_texto);
              if (escucha::Buferes resto; !enviar_ya(s, std::span(&b, 1), e, resto, /*sigue_mas=*/true))
                co_await enviar_resto(s, resto, e);
              if (e) break;
            }
            const auto n = co_await s.io->async_enviar_archivo(
                t->fd, t->desde, static_cast<std::size_t>(std::min<uint64_t>(cuenta, kTrozoSinCopia)), con_error(e));
            if (e) break;
            r.cuerpo.tomado(n);
            enviados += n;
            sin_copia = n > 0;  // the file ended early: the poll tells the body's end
            continue;
          }
        }
        cuerpo::Paso paso = r.cuerpo.sondear(*s.senal);
        if (paso.clase == cuerpo::Paso::Clase::pendiente) {
          if (!cabeza_enviada) {
            cabeza_enviada = true;
            co_await asio::async_write(*s.io, asio::buffer(cabeza_texto), con_error(e));
            if (e) break;
          }
          s.io->en_espera(true);
          co_await s.senal->esperar();
          s.io->en_espera(false);
          continue;
        }
        std::array<asio::const_buffer, 4> b;
        std::size_t n = 0;
        if (!cabeza_enviada) b[n++] = asio::buffer(cabeza_texto);
        cabeza_enviada = true;
        char linea[24];
        if (paso.clase == cuerpo::Paso::Clase::datos) {
          auto datos = paso.datos;
          bool cortado = false;
          if (cabeza.largo && datos.size() > *cabeza.largo - enviados) {
            // Never more than the announced length.
            datos = datos.subspan(0, *cabeza.largo - enviados);
            cortado = true;
            seguir = false;
          }
          enviados += datos.size();
          if (troceado) {
            const int l = std::snprintf(linea, sizeof linea, "%zx\r\n", datos.size());
            b[n++] = asio::buffer(linea, static_cast<std::size_t>(l));
          }
          b[n++] = asio::buffer(datos.data(), datos.size());
          if (troceado) b[n++] = asio::buffer("\r\n", 2);
          const bool ultimos = cortado || (!seguir && !troceado && r.cuerpo.terminado());
          if (escucha::Buferes resto; !enviar_ya(s, std::span(b.data(), n), e, resto, ultimos))
            co_await enviar_resto(s, resto, e);
          if (e || cortado) break;
          continue;
        }
        // End, trailers or failure.
        std::string cierre;
        if (paso.clase == cuerpo::Paso::Clase::fallo) {
          seguir = false;  // the peer must see the answer cut short
        } else if (troceado) {
          cierre = "0\r\n";
          for (const auto& [nombre, valor] : paso.cola)
            if (nombre_valido(nombre) && valor_valido(valor)) cierre += nombre + ": " + valor + "\r\n";
          cierre += "\r\n";
        }
        if (cabeza.largo && enviados != *cabeza.largo) seguir = false;
        if (!cierre.empty()) b[n++] = asio::buffer(cierre);
        if (escucha::Buferes resto; n > 0 && !enviar_ya(s, std::span(b.data(), n), e, resto, !seguir))
          co_await enviar_resto(s, resto, e);
        break;
      }
    }
    if (e || !seguir) {
      if (!e && !cuerpo_leido) co_await drenar(s);
      else s.io->cerrar_escritura();
      co_return;
    }
  }
}

}  // namespace keldo_red::servir
