// The exchange with an upstream: connection from the pool or fresh (failover over the
// destinations), the request head and body written here with keldo's own framing, the answer's
// head read by Beast past interim 1xx answers, and the answer's body pulled by the client's
// sender through `Devuelve`. Everything touching the socket runs on the exchange's executor
// (`motor::hebra`): the client connection's own loop, or a strand off the loops.
#include <algorithm>
#include <charconv>
#include <functional>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "de_salto.hpp"
#include "directo.hpp"
#include "enlace.hpp"
#include "http/pluma.hpp"
#include "http/tirador.hpp"
#include "keldo_core/normal.hpp"
#include "keldo_red/vigia.hpp"
#include "tunel.hpp"
#include "keldo_red/mensaje.hpp"
#include "lector_respuesta.hpp"

namespace keldo_red::reenviar {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using motor::Reloj;

namespace {

constexpr std::size_t kTrozo = cuerpo::kTrozoArchivo;
constexpr std::size_t kCabeza = 16384;
constexpr auto kConectar = std::chrono::seconds(10);

auto con_error(error_code& e) { return asio::redirect_error(asio::use_awaitable, e); }


// Every leading "http://" goes; what stays is "unix:{path}" or "host:port".
std::string sin_esquema(std::string_view destino) {
  while (destino.starts_with("http://")) destino.remove_prefix(7);
  return std::string(destino);
}

// An origin-form target: "/" first, then visible ASCII only.
bool objetivo_valido(std::string_view t) {
  return !t.empty() && t.front() == '/' &&
         std::all_of(t.begin(), t.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// An Upgrade field that offers "websocket" among its protocols.
bool pide_websocket(const servir::Cabeceras& c) {
  for (const auto& [nombre, valor] : c.pares()) {
    if (!servir::igual_sin_caso(nombre, "upgrade")) continue;
    std::string_view resto = valor;
    for (;;) {
      const size_t coma = resto.find(',');
      if (servir::igual_sin_caso(servir::sin_blancos(resto.substr(0, coma)), "websocket")) return true;
      if (coma == std::string_view::npos) break;
      resto.remove_prefix(coma + 1);
    }
  }
  return false;
}

// Methods that change nothing on the upstream, so that sending one twice does no harm.
bool seguro(std::string_view metodo) { return metodo == "GET" || metodo == "HEAD" || metodo == "OPTIONS"; }

// Trailer fields are never passed on, but the parser judges a Content-Length or a
// Transfer-Encoding among them as if it framed the body, and fails the whole answer. When the
// last chunk's line is read, the trailer section lies whole in the buffer right after it
// (`extension` ends at that line's CR LF): each field's name is blanked there, to "x" and dashes
// of the same length, before the parser reads it. Nothing moves, so its bounds stay right.
void borrar_nombres_de_cola(std::string_view extension, const char* fin) {
  char* p = const_cast<char*>(extension.data() + extension.size());  // the buffer is this exchange's own
  if (fin - p < 2) return;
  p += 2;
  while (fin - p >= 2 && !(p[0] == '\r' && p[1] == '\n')) {
    char* q = p;
    while (q < fin && *q != ':' && *q != '\r') ++q;
    if (q > p) {
      *p = 'x';
      std::fill(p + 1, q, '-');
    }
    while (fin - q >= 2 && !(q[0] == '\r' && q[1] == '\n')) ++q;
    p = q + 2;
  }
}

// Why an attempt ended without a usable answer head.
enum class Fallo : uint8_t { ninguno, devuelto, plazo, corte, texto };

struct Intercambio : std::enable_shared_from_this<Intercambio> {
  // Taken by reference to an rvalue: the parts are moved straight in, with no whole request moved
  // into a parameter first.
  Intercambio(servir::Solicitud&& s, Encargo&& e, Hecho&& h, motor::Hebra donde = motor::hebra())
      : hebra(std::move(donde)), encargo(std::move(e)), hecho(std::move(h)), tirador(std::move(s.cuerpo)) {
    metodo = std::move(s.metodo);
    cabeceras = std::move(s.cabeceras);
    version = s.version;
  }

  motor::Hebra hebra;
  Encargo encargo;
  Hecho hecho;
  std::string metodo;
  servir::Cabeceras cabeceras;
  servir::Version version;
  cuerpo::Tirador tirador;
  std::string cabeza;              // the request head as sent
  std::optional<uint64_t> largo;   // Content-Length sent; none: chunked (or no body at all)
  bool con_cuerpo = false;
  bool mejora = false;
  bool propio = false;  // the caller's connection: closed after the answer, never pooled

  std::string destino;
  EnlacePtr enlace;
  // The connection's watchdogs while it is this exchange's (none once it is not).
  motor::Guardia* guardia = nullptr;    // the answer's head and body reads
  motor::Guardia* escritura = nullptr;  // each write
  std::optional<LectorRespuesta> parser;
  // Called by the parser at each chunk's line: the last one's trailer names are blanked.
  LectorRespuesta::AlTrozo al_trozo = [this](uint64_t n, std::string_view ext,
                                                                                  error_code&) {
    if (n != 0 || !enlace) return;
    const auto datos = enlace->entrada.data();
    borrar_nombres_de_cola(ext, static_cast<const char*>(datos.data()) + datos.size());
  };

  // The writer, running beside the head reader.
  bool escribiendo = false;
  std::size_t cabeza_enviada = 0;  // what of the head went out before the writer started
  error_code error_previo;         // the failure of that first send, for the writer to meet
  bool esperando_cuerpo = false;  // the writer waits for the client's next chunk
  bool devolver_al_final = false;  // the answer ended first: the writer pools the connection
  std::optional<asio::steady_timer> fin_escritor;  // a reader waiting for the writer to end
  bool escrito_ok = false;   // the whole request went out
  bool tocado = false;       // the writer took something from the client's body
  bool algo_escrito = false;  // a byte of the request reached the connection
  bool cabeza_llego = false;
  std::optional<error_code> error_cuerpo;  // the client's body failed
  std::string error_escritura;

  // Sale for the destination, once.
  bool en_vuelo = false;
  void salir() {
    if (!en_vuelo) return;
    en_vuelo = false;
    encargo.repartidor.sale(destino);
  }
  ~Intercambio() { salir(); }

  // The watchdogs hold the socket by address: they go first, here on the exchange's executor, so
  // none can close a freed socket.
  void soltar_guardias() {
    guardia = escritura = nullptr;
    if (enlace) enlace->guardias.reset();
  }
  void soltar_enlace() {
    soltar_guardias();
    enlace.reset();
  }

  void cortar() {
    if (!enlace) return;
    error_code ignorado;
    enlace->socket.close(ignorado);
  }
};

// Whether the request may go again on a fresh connection should a pooled one turn out closed:
// a bodiless request whose method changes nothing (the rest of the test is in `fallida`).
bool se_repite(const Intercambio& x) { return !x.con_cuerpo && seguro(x.metodo); }

using Ptr = std::shared_ptr<Intercambio>;

void devolver_si_cabe(const Ptr& x);

// Sends the head, then the body with the framing the head announced. The connection can go
// while this waits for the client's body (the answer ended first, or the client's sender dropped
// it): every use looks it up again, and a write finds it gone instead of touching a freed socket.
asio::awaitable<void> escribir(Ptr x) {
  x->escribiendo = true;
  auto plazo = motor::al_menos_un_segundo(x->encargo.inactividad);
  error_code e;
  auto enviar = [&](std::span<const asio::const_buffer> b) -> asio::awaitable<void> {
    if (!x->enlace) {
      e = asio::error::operation_aborted;
      co_return;
    }
    if (x->error_previo) {
      // The first send failed before the reader started: it is met here, after the reader started,
      // as a write's completion would be.
      co_await asio::post(x->hebra, asio::use_awaitable);
      e = std::exchange(x->error_previo, {});
      co_return;
    }
    x->escritura->armar(Reloj::now() + plazo);
    if (co_await asio::async_write(x->enlace->socket, b, con_error(e)) > 0) x->algo_escrito = true;
    if (x->escritura) x->escritura->desarmar();
  };
  const asio::const_buffer cabeza = asio::buffer(x->cabeza) + x->cabeza_enviada;
  co_await enviar(std::span(&cabeza, 1));
  uint64_t enviados = 0;
  while (!e && x->con_cuerpo) {
    x->esperando_cuerpo = true;
    cuerpo::Paso p = co_await x->tirador.siguiente();
    x->esperando_cuerpo = false;
    if (!x->enlace) break;
    if (p.clase == cuerpo::Paso::Clase::datos) {
      x->tocado = true;
      enviados += p.datos.size();
      if (x->largo && enviados > *x->largo) {
        x->error_escritura = "el cuerpo pasa de su largo";
        break;
      }
      char linea[24];
      std::array<asio::const_buffer, 3> b;
      std::size_t n = 0;
      if (!x->largo) {
        const int l = std::snprintf(linea, sizeof linea, "%zx\r\n", p.datos.size());
        b[n++] = asio::buffer(linea, static_cast<std::size_t>(l));
      }
      b[n++] = asio::buffer(p.datos.data(), p.datos.size());
      if (!x->largo) b[n++] = asio::buffer("\r\n", 2);
      co_await enviar(std::span(b.data(), n));
      continue;
    }
    if (p.clase == cuerpo::Paso::Clase::cola) continue;  // trailers are not forwarded
    if (p.clase == cuerpo::Paso::Clase::fallo) {
      x->error_cuerpo = p.error;
      break;
    }
    if (x->largo && enviados != *x->largo) {
      x->error_escritura = "el cuerpo no llega a su largo";
      break;
    }
    if (!x->largo) {
      static constexpr std::string_view kFin = "0\r\n\r\n";
      const asio::const_buffer fin = asio::buffer(kFin);
      co_await enviar(std::span(&fin, 1));
    }
    break;
  }
  x->escrito_ok = x->enlace && !e && !x->error_cuerpo && x->error_escritura.empty();
  if (!x->enlace) {
    // Released without us: nothing is left to stop or to arm.
  } else if (!x->escrito_ok) {
    if (e && x->escritura->vencio()) x->error_escritura = "el destino no lee a tiempo";
    else if (e && x->error_escritura.empty()) x->error_escritura = e.message();
    x->cortar();  // the head reader, if still waiting, stops too
  } else if (!x->cabeza_llego) {
    // The client's body is over: from now on the answer's head has a deadline.
    x->guardia->armar(Reloj::now() + motor::al_menos_un_segundo(x->encargo.inactividad));
  }
  x->escribiendo = false;
  if (x->fin_escritor) x->fin_escritor->cancel();
  if (std::exchange(x->devolver_al_final, false)) devolver_si_cabe(x);
}

// A request without a body: its head goes out right here when the socket takes it whole, as it
// nearly always does, and the writer's coroutine is never started. False when the writer is still
// needed, for what is left of the head or to meet the send's failure.
bool cabeza_enviada_ya(Intercambio& x) {
  const std::string_view c = x.cabeza;
  ssize_t n;
  do {
    n = ::send(x.enlace->socket.native_handle(), c.data(), c.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(c.size())) {
    x.algo_escrito = x.escrito_ok = true;
    // The request is out: from now on the answer's head has a deadline.
    x.guardia->armar(Reloj::now() + motor::al_menos_un_segundo(x.encargo.inactividad));
    return true;
  }
  if (n > 0) {
    x.algo_escrito = true;
    x.cabeza_enviada = static_cast<std::size_t>(n);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    x.error_previo = error_code(errno, asio::error::get_system_category());
  }
  return false;
}

struct Intento {
  Fallo fallo = Fallo::ninguno;
  std::string texto;
};

// Readies one attempt on `x->enlace` and sends the head. The writer's coroutine starts beside
// the head's read when the request has a body or its head did not go out whole; false then.
bool empezar_intento(const Ptr& x) {
  auto& enlace = *x->enlace;
  // Room for a whole usual head in one receive call (Beast reads at most the free room, and
  // grows the buffer for a larger head).
  if (enlace.entrada.capacity() < kCabeza) enlace.entrada.reserve(kCabeza);
  // A connection kept on its loop keeps its watchdogs from one exchange to the next: a timer made
  // and dropped for each costs more than the rest of a small exchange's bookkeeping.
  if (!enlace.guardias) enlace.guardias.emplace(enlace.socket, x->hebra);
  x->guardia = &enlace.guardias->lectura;
  x->escritura = &enlace.guardias->escritura;
  x->escrito_ok = x->tocado = x->cabeza_llego = x->algo_escrito = false;
  x->error_cuerpo.reset();
  x->error_escritura.clear();
  x->cabeza_enviada = 0;
  x->error_previo = {};
  if (!x->con_cuerpo && cabeza_enviada_ya(*x)) return true;
  asio::co_spawn(x->hebra, escribir(x), asio::detached);
  return false;
}

// A parser for the next answer of the attempt (an interim one is followed by another).
void nuevo_parser(Intercambio& x) {
  x.parser.emplace(&x.al_trozo);
  x.parser->header_limit(static_cast<uint32_t>(std::clamp<uint64_t>(x.encargo.bytes_cabeza, 1024, UINT32_MAX)));
  x.parser->body_limit(boost::none);
  if (x.metodo == "HEAD") x.parser->skip(true);
}

// An interim answer, read past: a final one follows on the same connection.
bool interino(const LectorRespuesta& p) { return p.estado() >= 100 && p.estado() < 200 && p.estado() != 101; }

// The attempt read a final answer's head.
Intento leida(Intercambio& x) {
  Intento r;
  x.cabeza_llego = true;
  x.guardia->desarmar();
  if (x.parser->encuadre_ambiguo()) {
    r.fallo = Fallo::texto;
    r.texto = "el destino contestó con un encuadre ambiguo";
  }
  return r;
}

// Why the attempt ended without a head: `e` failed the read, after `algo_llego` said whether any
// byte of an answer came.
Intento fallida(const Intercambio& x, const error_code& e, bool algo_llego) {
  Intento r;
  if (x.guardia->vencio()) {
    r.fallo = Fallo::plazo;
  } else if (x.error_cuerpo) {
    r.fallo = Fallo::corte;
  } else if (!algo_llego && !x.tocado && !x.escribiendo && (!x.algo_escrito || seguro(x.metodo))) {
    // Nothing of the client's body was taken and nothing came back, and the upstream cannot have
    // acted on it (nothing went out, or acting twice on it does no harm): it can go again. A
    // DELETE or an empty POST the upstream read and then closed on may have been done already.
    r.fallo = Fallo::devuelto;
    r.texto = e.message();
  } else {
    r.fallo = Fallo::texto;
    r.texto = !x.error_escritura.empty() ? x.error_escritura : e.message();
  }
  return r;
}

// The attempt's answer head, past interim answers, read beside the writer when one runs.
asio::awaitable<Intento> leer_cabeza(Ptr x) {
  auto& enlace = *x->enlace;
  error_code e;
  bool algo_llego = false;
  for (;;) {
    nuevo_parser(*x);
    co_await http::async_read_header(enlace.lectura, enlace.entrada, *x->parser, con_error(e));
    algo_llego = algo_llego || x->parser->got_some();
    if (e || !interino(*x->parser)) break;
  }
  if (e && x->escribiendo && !x->esperando_cuerpo) {
    // Whether the request went out decides a retry: let the writer finish its write first.
    x->fin_escritor.emplace(x->hebra);
    x->fin_escritor->expires_at(Reloj::time_point::max());
    error_code ignorado;
    co_await x->fin_escritor->async_wait(con_error(ignorado));
    x->fin_escritor.reset();
  }
  co_return e ? fallida(*x, e, algo_llego) : leida(*x);
}

asio::awaitable<Intento> intentar(Ptr x) {
  empezar_intento(x);
  co_return co_await leer_cabeza(std::move(x));
}

void al_intento_directo(Ptr x, Intento i);

// The same head read for an attempt with no writer beside it (no body, the head went out
// whole), by plain completions on the connection's loop: no coroutine frame, and no composed
// read over the socket's, for the usual small exchange. What the buffer holds is parsed first,
// then one receive at a time, Beast's way: at most 64 KiB, at least 512 bytes of room.
void leer_cabeza_directa(Ptr x, bool algo_llego) {
  auto& entrada = x->enlace->entrada;
  while (entrada.size() != 0) {
    error_code e;
    entrada.consume(x->parser->put(entrada.data(), e));
    algo_llego = algo_llego || x->parser->got_some();
    if (e == http::error::need_more) break;
    if (e) return al_intento_directo(std::move(x), fallida(*x, e, algo_llego));
    if (!interino(*x->parser)) return al_intento_directo(std::move(x), leida(*x));
    nuevo_parser(*x);
  }
  auto* lectura = &x->enlace->lectura;
  const std::size_t cuanto = boost::beast::read_size(entrada, 65536);
  lectura->async_read_some(entrada.prepare(cuanto), [x = std::move(x), algo_llego](error_code e, std::size_t n) mutable {
    x->enlace->entrada.commit(n);
    if (e == asio::error::eof) e = x->parser->got_some() ? http::error::partial_message : http::error::end_of_stream;
    if (e) return al_intento_directo(std::move(x), fallida(*x, e, algo_llego || x->parser->got_some()));
    leer_cabeza_directa(std::move(x), algo_llego);
  });
}

// The answer's body, pulled by the client's sender from any thread; reads run on the strand.
// The strand reads ahead of the sender, up to `kAdelanto` bytes, so that reading the upstream and
// writing to the client overlap instead of taking turns across two threads for every piece.
// A sender that polls on the exchange's own loop gets no read-ahead: a body of known length is
// received inside the poll, `kAqui` bytes at a time into the buffer it sent last, so that each
// piece goes out while still in cache (over h2c, 512 streams' pieces read ahead made both copies
// work from memory; 16 KiB is a frame's worth); only a socket with nothing to read yet waits,
// for one piece.
class Devuelve final : public cuerpo::Fuente {
 public:
  // Made on the strand, right after the answer's head was read.
  explicit Devuelve(Ptr x) : x_(std::move(x)), e_(std::make_shared<Estado>()) {
    if (auto l = x_->parser->content_length()) restante_ = *l;
    const auto resto = x_->parser->content_length_remaining();
    if (resto && !x_->parser->chunked()) {
      // What the head's read took of a body of known length is its first piece as it lies in the
      // connection's buffer (never the whole body: that answer needed no reader), sent from there
      // instead of copied out; the rest is read straight from the socket.
      const auto entrada = x_->enlace->entrada.data();
      primera_ = base::VistaBytes(static_cast<const uint8_t*>(entrada.data()), entrada.size());
      e_->directo = *resto - entrada.size();
    } else {
      tomar_lo_leido(x_, *e_);
    }
  }
  ~Devuelve() override {
    {
      std::lock_guard l(e_->m);
      e_->despertador = nullptr;
      e_->abandonado = true;
    }
    // Dropped before its end: the connection goes with it, never to the pool.
    asio::post(x_->hebra, [x = x_, e = e_] {
      if (!e->completo) x->soltar_enlace();
    });
  }

  cuerpo::Paso sondear(cuerpo::Despertador& d) override {
    // Nothing reads the socket or the connection's buffer until the first piece, which lies in
    // that buffer, has been sent: it is let go here, before any read can start.
    if (const std::size_t n = std::exchange(primera_enviada_, 0); n != 0 && x_->enlace) x_->enlace->entrada.consume(n);
    if (!primera_.empty()) {
      const base::VistaBytes v = std::exchange(primera_, {});
      primera_enviada_ = v.size();
      if (restante_) *restante_ -= std::min<uint64_t>(*restante_, v.size());
      return cuerpo::Paso::de_datos(v);
    }
    const auto* bucle = x_->hebra.target<asio::io_context::executor_type>();
    const bool aqui = bucle && bucle->running_in_this_thread();
    // On the exchange's own loop the reads and their hand-over run on this thread too: the lock
    // is only for a sender on another thread.
    std::unique_lock l(e_->m, std::defer_lock);
    if (!aqui) l.lock();
    e_->a_demanda = aqui;
    if (aqui && e_->listos.empty() && !e_->leyendo && !e_->completo && !e_->error) {
      if (const std::size_t n = leer_aqui()) {
        if (restante_) *restante_ -= std::min<uint64_t>(*restante_, n);
        if (*e_->directo == 0) {
          e_->completo = true;
          devolver_si_cabe(x_);
        }
        return cuerpo::Paso::de_datos(base::VistaBytes(entregado_.b.get(), n));
      }
    }
    if (!e_->listos.empty()) {
      // The piece handed over last time is done with: its buffer serves a later read.
      if (entregado_.b && entregado_.b.get_deleter().capacidad == kTrozo && e_->libres.size() < 2)
        e_->libres.push_back(std::move(entregado_.b));
      entregado_ = std::move(e_->listos.front());
      e_->listos.pop_front();
      e_->en_espera -= entregado_.n;
      if (restante_) *restante_ -= std::min<uint64_t>(*restante_, entregado_.n);
      if (!e_->a_demanda) reanudar();
      return cuerpo::Paso::de_datos(base::VistaBytes(entregado_.b.get(), entregado_.n));
    }
    if (e_->error) {
      terminado_ = true;
      return cuerpo::Paso::de_fallo(std::exchange(e_->error, {}));
    }
    if (e_->completo) {
      terminado_ = true;
      return cuerpo::Paso::fin();
    }
    e_->despertador = &d;
    reanudar();
    return cuerpo::Paso::pendiente();
  }
  // The piece went out: on the exchange's loop its buffer goes back to the thread at once, still
  // in cache, for the next receive of whichever answer this loop serves next. Kept until this
  // answer's next poll, each stream's buffer was cold again by then (512 streams' pieces in
  // between), and receiving into it cost three times nginx's copy.
  // Only the sender writes `a_demanda`, so reading it here needs no lock.
  void soltado() override {
    if (e_->a_demanda) entregado_.b.reset();
  }
  bool terminado() const override { return terminado_; }
  cuerpo::Medida medida() const override {
    if (restante_) return {*restante_, *restante_};
    return {};
  }

 private:
  static constexpr std::size_t kAdelanto = 2 * kTrozo;
  static constexpr std::size_t kAqui = cuerpo::kTrozoFrame;

  // A piece read: a buffer of `kTrozo` bytes of which the first `n` hold data. Buffers go round
  // (read into, handed over, back for a later read, then kept by the thread for a later answer),
  // so a piece is neither copied nor zero-filled.
  struct Trozo {
    cuerpo::TrozoReusable b;
    std::size_t n = 0;
  };
  // Pieces in order. Unlike a deque it allocates nothing until the first piece: a body received
  // inside the poll never queues one.
  class Cola {
   public:
    bool empty() const { return primero_ == v_.size(); }
    Trozo& front() { return v_[primero_]; }
    void push_back(Trozo t) { v_.push_back(std::move(t)); }
    void pop_front() {
      if (++primero_ == v_.size()) {
        v_.clear();
        primero_ = 0;
      }
    }

   private:
    std::vector<Trozo> v_;
    std::size_t primero_ = 0;
  };

  struct Estado {
    std::mutex m;
    Cola listos;                     // read, not yet taken
    std::vector<cuerpo::TrozoReusable> libres;  // buffers back from the sender
    std::size_t en_espera = 0;       // their bytes
    std::error_code error;
    bool completo = false;   // the end or an error was read
    bool leyendo = false;    // the strand is reading
    bool abandonado = false;
    bool a_demanda = false;  // the sender polls on the exchange's loop: no read-ahead
    cuerpo::Despertador* despertador = nullptr;
    // Strand only: the buffer the next read fills.
    cuerpo::TrozoReusable rascador;
    // Body bytes still to read past the parser; on the strand, or on the exchange's loop when the
    // sender polls there.
    std::optional<uint64_t> directo;
  };

  static uint8_t* rascador(Estado& e) {
    if (!e.rascador) e.rascador = cuerpo::trozo_reusable();
    return e.rascador.get();
  }
  static void apuntar(const Ptr& x, Estado& e) {
    x->parser->dar_destino(rascador(e), kTrozo);
  }
  // What the parser wrote, with the buffer it wrote into.
  static Trozo lo_escrito(const Ptr& x, Estado& e) {
    const std::size_t n = kTrozo - x->parser->libre();
    if (n == 0) return {};
    return Trozo{std::move(e.rascador), n};
  }

  // What the head's read already took in goes over at once: a small answer is whole before the
  // sender first polls, with no hand-over between threads at all.
  static void tomar_lo_leido(const Ptr& x, Estado& e) {
    auto& entrada = x->enlace->entrada;
    while (entrada.size() != 0 && !x->parser->is_done()) {
      apuntar(x, e);
      error_code err;
      const auto n = x->parser->put(entrada.data(), err);
      entrada.consume(n);
      if (err == http::error::need_buffer) err = {};
      Trozo trozo = lo_escrito(x, e);
      if (trozo.n != 0) {
        e.en_espera += trozo.n;
        e.listos.push_back(std::move(trozo));
      }
      if (err == http::error::need_more || (!err && n == 0)) break;  // the reads take it from here
      if (err) {
        e.error = std::make_error_code(std::errc::protocol_error);
        e.completo = true;
        x->soltar_enlace();
        return;
      }
    }
    if (x->parser->is_done()) {
      e.completo = true;
      devolver_si_cabe(x);
    }
  }

  // Whether the body's bytes are now read straight from the socket (`directo` set): a body of
  // known length with nothing left in the buffer, where the parser has nothing to find and going
  // through it costs two more copies.
  static bool leer_directo(Intercambio& x, Estado& e) {
    if (!e.directo && x.enlace->entrada.size() == 0 && !x.parser->chunked())
      if (auto resto = x.parser->content_length_remaining()) e.directo = *resto;
    return e.directo.has_value();
  }

  // On the exchange's loop, under the lock, no read running: the bytes received now into
  // `entregado_` (its piece was done with), or 0 when the socket has none yet, the body is
  // not of known length past the parser, or the receive fails (the asynchronous read that
  // follows meets the end or the error and tells it).
  std::size_t leer_aqui() {
    if (!x_->enlace) return 0;
    if (!leer_directo(*x_, *e_) || *e_->directo == 0) return 0;
    if (!entregado_.b) entregado_.b = cuerpo::trozo_reusable(kAqui);
    const auto cuanto = static_cast<std::size_t>(std::min<uint64_t>(kAqui, *e_->directo));
    const ssize_t n = ::recv(x_->enlace->socket.native_handle(), entregado_.b.get(), cuanto, MSG_DONTWAIT);
    if (n <= 0) return 0;
    entregado_.n = static_cast<std::size_t>(n);
    *e_->directo -= entregado_.n;
    return entregado_.n;
  }

  // Under the lock: the strand reads again when it stopped for room and there is room now.
  void reanudar() {
    if (e_->leyendo || e_->completo || e_->en_espera >= kAdelanto) return;
    e_->leyendo = true;
    asio::post(x_->hebra, [x = x_, e = e_] { leer(x, e); });
  }

  // On the strand: reads one piece, hands it over, and goes on while there is room.
  static void leer(const Ptr& x, const std::shared_ptr<Estado>& e) {
    if (!x->enlace) return terminar(x, e, Trozo(), std::make_error_code(std::errc::connection_aborted), false);
    x->guardia->armar(Reloj::now() + motor::al_menos_un_segundo(x->encargo.inactividad));
    if (leer_directo(*x, *e)) {
      const auto cuanto = static_cast<std::size_t>(std::min<uint64_t>(kTrozo, *e->directo));
      x->enlace->lectura.async_read_some(
          asio::buffer(rascador(*e), cuanto),
          asio::bind_executor(x->hebra, [x, e](error_code err, std::size_t n) {
            if (!x->enlace) {
              return terminar(x, e, Trozo(), std::make_error_code(std::errc::connection_aborted), false);
            }
            x->guardia->desarmar();
            Trozo trozo = n != 0 ? Trozo{std::move(e->rascador), n} : Trozo();
            *e->directo -= n;
            if (err) return terminar(x, e, std::move(trozo), como_error(x, err), false);
            terminar(x, e, std::move(trozo), {}, *e->directo == 0);
          }));
      return;
    }
    // Beast reads no more than the buffer's free room at a time: a small one would mean a
    // receive call and a hand-over for every 512 bytes of a large body.
    if (x->enlace->entrada.capacity() < kTrozo) x->enlace->entrada.reserve(kTrozo);
    apuntar(x, *e);
    http::async_read_some(x->enlace->lectura, x->enlace->entrada, *x->parser,
                          asio::bind_executor(x->hebra, [x, e](error_code err, std::size_t) {
                            if (!x->enlace) {
                              return terminar(x, e, Trozo(), std::make_error_code(std::errc::connection_aborted),
                                              false);
                            }
                            x->guardia->desarmar();
                            if (err == http::error::need_buffer) err = {};
                            Trozo trozo = lo_escrito(x, *e);
                            if (err) return terminar(x, e, std::move(trozo), como_error(x, err), false);
                            terminar(x, e, std::move(trozo), {}, x->parser->is_done());
                          }));
  }

  static std::error_code como_error(const Ptr& x, const error_code& err) {
    if (x->guardia->vencio()) return std::make_error_code(std::errc::timed_out);
    return std::error_code(err.value(), std::generic_category());
  }

  static void terminar(const Ptr& x, const std::shared_ptr<Estado>& e, Trozo trozo, std::error_code error,
                       bool fin) {
    if (fin) devolver_si_cabe(x);
    if (error) x->soltar_enlace();
    cuerpo::Despertador* d = nullptr;
    bool seguir;
    {
      std::lock_guard l(e->m);
      if (trozo.n != 0) {
        e->en_espera += trozo.n;
        e->listos.push_back(std::move(trozo));
      }
      if (!e->rascador && !e->libres.empty()) {
        e->rascador = std::move(e->libres.back());
        e->libres.pop_back();
      }
      e->error = error;
      e->completo = fin || static_cast<bool>(error);
      seguir = !e->completo && !e->abandonado && e->en_espera < kAdelanto && !(e->a_demanda && !e->listos.empty());
      e->leyendo = seguir;
      if (!e->listos.empty() || e->completo) d = std::exchange(e->despertador, nullptr);
    }
    if (d) d->despertar();
    if (seguir) leer(x, e);
  }

  Ptr x_;
  std::shared_ptr<Estado> e_;
  base::VistaBytes primera_;        // the first piece, in the connection's buffer, not yet handed over
  std::size_t primera_enviada_ = 0;  // its size once handed over: the buffer lets it go at the next poll
  Trozo entregado_;
  std::optional<uint64_t> restante_;
  bool terminado_ = false;
};

// On the strand, once the answer is complete: the connection is kept when both ways ended
// cleanly and the upstream lets it go on; a writer still finishing its last write decides.
void devolver_si_cabe(const Ptr& x) {
  if (!x->enlace) return;
  if (x->escribiendo && !x->esperando_cuerpo) {
    x->devolver_al_final = true;
    return;
  }
  if (!x->propio && x->escrito_ok && !x->escribiendo && x->parser->keep_alive()) {
    // A buffer grown for a body goes: the next answer's head is read into one taken then, still
    // in cache from the last one this thread let go, where a large buffer kept through the idle
    // time was cold by then (over h2c, 8 % of the processor time of a 100 KiB answer). One of a
    // head's size stays: taking and freeing it cost more than the rest of a small exchange's
    // bookkeeping.
    if (x->enlace->entrada.capacity() > kCabeza) x->enlace->entrada.shrink_to_fit();
    x->guardia = x->escritura = nullptr;
    if (motor::bucle_actual()) {
      x->enlace->guardias->lectura.desarmar();
      x->enlace->guardias->escritura.desarmar();
    } else {
      // Off the loops the next exchange runs on another strand: these go with this one's.
      x->enlace->guardias.reset();
    }
    x->encargo.repartidor.pool()->devolver(x->destino, std::move(x->enlace));
  }
  else
    x->soltar_enlace();
}

servir::Respuesta desde_falla(const Intento& i, const Ptr& x) {
  switch (i.fallo) {
    case Fallo::plazo:
      return respuesta(504, "el destino no contestó a tiempo");
    case Fallo::corte:
      if (auto c = vigia::corte_en(*x->error_cuerpo)) {
        if (*c == vigia::Corte::Lento) return respuesta(408, "el cuerpo llegó más lento que el ritmo mínimo");
        return respuesta(413, "el cuerpo pasa del tope");
      }
      return respuesta(502, "el cuerpo del cliente se cortó");
    default:
      return respuesta(502, i.texto);
  }
}

void contestar(const Ptr& x, const Intento& i);

// Once more on a fresh connection, after a pooled one the upstream had closed; then the answer.
asio::awaitable<void> de_nuevo(Ptr x) {
  x->soltar_enlace();
  auto c = co_await motor::conectar(sin_esquema(x->destino), kConectar);
  Intento i;
  if (!c.socket) {
    i = Intento{Fallo::texto, x->destino + ": no conecta"};
  } else {
    x->enlace = EnlacePtr(new Enlace(std::move(*c.socket)));
    i = co_await intentar(x);
  }
  contestar(x, i);
}

// An attempt begun with `empezar_intento`, to its answer.
asio::awaitable<void> acabar(Ptr x, bool reusado) {
  Intento i = co_await leer_cabeza(x);
  if (i.fallo == Fallo::devuelto && reusado) co_return co_await de_nuevo(std::move(x));
  contestar(x, i);
}

void al_intento_directo(Ptr x, Intento i) {
  // Only a pooled connection's attempt is read this way.
  if (i.fallo == Fallo::devuelto) return asio::co_spawn(x->hebra, de_nuevo(x), asio::detached);
  contestar(x, i);
}

void empezar_en(const Ptr& x) {
  x->en_vuelo = x->encargo.repartidor.entra(x->destino);
}

asio::awaitable<void> correr(Ptr x, Orden orden) {
  const auto& enc = x->encargo;
  std::string ultimo;
  bool reusado = false;
  for (std::size_t k = 0; k < orden.size(); ++k) {
    const std::string_view d = orden[k];
    if (!x->mejora) {
      if (auto e = enc.repartidor.pool()->tomar(d, !se_repite(*x))) {
        x->enlace = std::move(e);
        x->destino = d;
        reusado = true;
        break;
      }
    }
    auto c = co_await motor::conectar(sin_esquema(d), kConectar);
    if (c.socket) {
      x->enlace = EnlacePtr(new Enlace(std::move(*c.socket)));
      x->destino = d;
      break;
    }
    ultimo = std::string(d) + (c.vencido ? ": no conecta en 10 s" : ": " + c.texto);
  }
  if (!x->enlace) {
    x->hecho(respuesta(502, "ningún destino contesta (" + ultimo + ")"));
    co_return;
  }
  empezar_en(x);
  empezar_intento(x);
  co_await acabar(std::move(x), reusado);
}

// A body of known length that the head's read already took in whole: its bytes are the next
// ones in the buffer, taken out as they are, and a small answer needs no reader (its state, its
// buffers, its hand-over) at all. None otherwise. The parser is not used again: only the head's
// keep-alive decides what happens to the connection.
std::optional<base::Bytes> cuerpo_ya_leido(const Ptr& x) {
  const auto& p = *x->parser;
  const auto largo = p.content_length_remaining();
  auto& entrada = x->enlace->entrada;
  if (p.chunked() || !largo || *largo > entrada.size()) return std::nullopt;
  const auto* d = static_cast<const uint8_t*>(entrada.data().data());
  base::Bytes b(d, d + *largo);
  entrada.consume(static_cast<std::size_t>(*largo));
  return b;
}

// Hands the caller `r` as the destination's answer (a caller's own connection names none).
void entregar(const Ptr& x, servir::Respuesta&& r) {
  if (!x->destino.empty()) r.destino = x->destino;
  x->hecho(std::move(r));
}

// Hands the caller the answer whose head `i` read, or the failure.
void contestar(const Ptr& x, const Intento& i) {
  x->salir();
  const auto& enc = x->encargo;
  if (i.fallo != Fallo::ninguno) {
    x->soltar_enlace();
    entregar(x, desde_falla(i, x));
    return;
  }

  servir::Respuesta r;
  r.estado = static_cast<uint16_t>(x->parser->estado());
  r.cabeceras = std::move(x->parser->cabeceras);
  if (r.estado == 101 && (!x->mejora || !pide_websocket(r.cabeceras))) {
    // A switch nobody asked for here: the connection now speaks something else.
    x->soltar_enlace();
    entregar(x, respuesta(502, "el destino cambió de protocolo sin que se le pidiera"));
    return;
  }
  if (r.estado == 101) {
    quitar_de_salto(r.cabeceras, true);
    r.cuerpo = cuerpo::vacio();
    {
      // The connection belongs to the tunnel from here on.
      auto sobrante = x->enlace->entrada.data();
      base::Bytes del_destino(static_cast<const uint8_t*>(sobrante.data()),
                              static_cast<const uint8_t*>(sobrante.data()) + sobrante.size());
      x->soltar_guardias();
      auto enlace = std::shared_ptr<Enlace>(x->enlace.release(), [](Enlace* e) { CerrarEnlace{}(e); });
      r.al_mejorar = [enlace, del_destino = std::move(del_destino), hebra = x->hebra,
                      inactividad = enc.inactividad, tuneles = enc.tuneles](
                         std::unique_ptr<escucha::Io> cliente, base::Bytes del_cliente) mutable {
        tunel::abrir(std::move(cliente), std::move(del_cliente), enlace, std::move(del_destino), hebra,
                     motor::al_menos_un_segundo(inactividad), tuneles);
      };
    }
    entregar(x, std::move(r));
    return;
  }
  x->parser->quitar_nombrados(r.cabeceras);
  if (x->parser->is_done()) {
    devolver_si_cabe(x);
    r.cuerpo = cuerpo::vacio();
  } else if (auto entero = cuerpo_ya_leido(x)) {
    devolver_si_cabe(x);
    r.cuerpo = cuerpo::lleno(std::move(*entero));
  } else {
    r.cuerpo = cuerpo::hacer<Devuelve>(x);
  }
  entregar(x, std::move(r));
}

asio::awaitable<void> directo(Ptr x) {
  const Intento i = co_await intentar(x);
  contestar(x, i);
}

// The request head with keldo's own framing, whatever the client sent.
void armar_cabeza(Intercambio& x, std::string_view objetivo) {
  const auto& c = x.cabeceras;
  const auto& cuerpo = x.tirador.cuerpo();
  const auto medida = cuerpo.medida();
  if (cuerpo.terminado()) {
    x.con_cuerpo = false;
    // A request that said "Content-Length: 0" keeps saying it.
    if (x.metodo != "GET" && x.metodo != "HEAD") x.largo = 0;
  } else {
    x.con_cuerpo = true;
    x.largo = medida.exacto;
  }

  // Sized first, then written without a growth check per piece.
  static constexpr std::string_view kVersion = " HTTP/1.1\r\n", kLargo = "Content-Length: ",
                                    kTrozos = "Transfer-Encoding: chunked\r\n";
  // The request line, each field with ": " and its line end, a length (20 digits at most) or the
  // chunked field, and the blank line.
  std::size_t tope = x.metodo.size() + 1 + objetivo.size() + kVersion.size() + kLargo.size() + 20 + 2 +
                     kTrozos.size() + 2;
  for (const auto& [nombre, valor] : c.pares()) tope += nombre.size() + valor.size() + 4;
  std::string& t = x.cabeza;
  t.resize(tope);
  servir::Pluma p(t.data());
  p << x.metodo << " " << objetivo << kVersion;
  for (const auto& [nombre, valor] : c.pares()) {
    // The client's framing fields are left out here, where each field is looked at anyway.
    if (!servir::nombre_valido(nombre) || !servir::valor_valido(valor) || salto::fijo(nombre) == salto::kTransferEncoding ||
        servir::igual_sin_caso(nombre, "content-length"))
      continue;
    p << nombre << ": " << valor << "\r\n";
  }
  if (x.largo)
    p << kLargo << *x.largo << "\r\n";
  else if (x.con_cuerpo)
    p << kTrozos;
  p << "\r\n";
  t.resize(static_cast<std::size_t>(p.fin() - t.data()));
}

}  // namespace

void reenviar(servir::Solicitud&& s, Encargo&& encargo, Hecho&& hecho) {
  std::string objetivo = keldo_core::normal::codificar(encargo.camino);
  if (!encargo.consulta.empty()) objetivo += "?" + encargo.consulta;
  if (!objetivo_valido(objetivo)) return hecho(respuesta(400, "ruta"));

  // Only a WebSocket upgrade tunnels: its bytes cannot carry new requests past the route walk,
  // as h2c's (or any protocol's that speaks HTTP inside) could. Any other upgrade is dropped and
  // the request goes on as a plain one.
  const bool mejora = pide_websocket(s.cabeceras);
  auto x = std::make_shared<Intercambio>(std::move(s), std::move(encargo), std::move(hecho));
  const std::string& host = x->encargo.sello.host;
  x->mejora = mejora;
  auto& c = x->cabeceras;
  quitar_de_salto(c, mejora);
  c.quitar("http2-settings");
  if (mejora) {
    c.poner("upgrade", "websocket");
    c.poner("connection", "upgrade");
  }
  juntar_cookies(c);
  sellar(c, x->encargo.sello);
  // The host the walk chose, so that the upstream serves the site the route rules were for.
  if (servir::valor_valido(host)) c.poner("host", host);
  aplicar(c, x->encargo.reglas);
  armar_cabeza(*x, objetivo);
  auto orden = x->encargo.repartidor.orden(x->encargo.destinos, x->encargo.reparto);
  // The usual exchange, a bodyless request on a connection this loop keeps, runs without a
  // coroutine of its own unless it has to wait for the writer or connect again.
  if (!mejora && !x->con_cuerpo && !orden.empty() && motor::bucle_actual()) {
    if (auto e = x->encargo.repartidor.pool()->tomar(orden[0], !se_repite(*x))) {
      x->enlace = std::move(e);
      x->destino = orden[0];
      empezar_en(x);
      if (!empezar_intento(x)) return asio::co_spawn(x->hebra, acabar(x, true), asio::detached);
      nuevo_parser(*x);
      return leer_cabeza_directa(std::move(x), false);
    }
  }
  asio::co_spawn(x->hebra, correr(x, orden), asio::detached);
}

void reenviar_por(motor::Socket socket, servir::Solicitud s, std::string objetivo, Hecho hecho) {
  Encargo encargo;
  encargo.inactividad = UINT64_MAX;  // clamped to years: the caller bounds nothing here
  // Where the caller's socket lives.
  auto x = std::make_shared<Intercambio>(std::move(s), std::move(encargo), std::move(hecho), socket.get_executor());
  x->propio = true;
  x->enlace = EnlacePtr(new Enlace(std::move(socket)));
  armar_cabeza(*x, objetivo);
  asio::co_spawn(x->hebra, directo(x), asio::detached);
}

}  // namespace keldo_red::reenviar
