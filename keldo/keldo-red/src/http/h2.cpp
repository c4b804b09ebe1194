// HTTP/2 on one connection through nghttp2's session API. One coroutine reads and feeds the
// session; another sends what the session wants to send and sleeps on the connection's signal
// otherwise. Handlers answer from any thread through the connection's loop; response bodies are pulled in
// nghttp2's data callback, deferring while a body is pending. Request bodies open the flow
// window only as the handler consumes them.
#include <sys/uio.h>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>

#include "buzon.hpp"
#include "cabeceras.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/mensaje.hpp"
#include "sesion.hpp"

namespace keldo_red::servir {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

auto con_error(error_code& e) { return asio::redirect_error(asio::use_awaitable, e); }

class H2;

// A stream's waker: a body that can move on queues its own stream to be polled, so a wake-up
// resumes that stream alone instead of every stream whose body was pending.
struct Aviso final : cuerpo::Despertador {
  H2* h = nullptr;
  int32_t id = 0;
  void despertar() noexcept override;
};

struct Corriente {
  int32_t id = 0;
  Aviso aviso;  // before `cuerpo`: the body may call it until it is dropped
  Solicitud peticion;
  uint64_t bytes_cabeceras = 0;
  Toma buzon;
  bool despachada = false;
  bool esperando = false;  // dispatched, its handler has not answered
  // The answer's body, once its head was submitted.
  cuerpo::Cuerpo cuerpo;
  base::VistaBytes vista;  // the part of the last chunk not yet framed
  bool en_salida = false;  // the pending write points into the body's last chunk
  bool en_pausa = false;   // its body answered `pendiente` and has not been polled since
};

// Chunks of at least this size go to the socket from the body's own buffer, not copied into a
// frame and then into the write: a 100 KiB answer over h2c was copied twice on its way out.
constexpr size_t kSinCopia = 4096;

// nghttp2 ends the whole connection (GOAWAY PROTOCOL_ERROR) for a stream past the concurrent
// limit it was given, where the protocol asks for that stream alone to be refused
// (REFUSED_STREAM), which lets the client retry it. So the session is given no limit of its own
// (this, its default), `al_empezar` refuses what passes `max_h2_streams`, and `anunciar` writes
// that limit into the SETTINGS frame the client reads.
constexpr uint32_t kSinLimite = 0xffffffff;

// Writes `limite` as the concurrent-stream limit of the first SETTINGS frame that is no ACK among
// the whole frames `d[0, n)`; true once that frame was met.
bool anunciar(uint8_t* d, size_t n, uint32_t limite) {
  for (size_t i = 0; i + 9 <= n;) {
    const size_t largo = size_t{d[i]} << 16 | size_t{d[i + 1]} << 8 | d[i + 2];
    if (d[i + 3] == NGHTTP2_SETTINGS && (d[i + 4] & NGHTTP2_FLAG_ACK) == 0) {
      for (size_t e = i + 9; e + 6 <= std::min(n, i + 9 + largo); e += 6)
        if ((d[e] << 8 | d[e + 1]) == NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS)
          for (int k = 0; k < 4; ++k) d[e + 2 + k] = static_cast<uint8_t>(limite >> (24 - 8 * k));
      return true;
    }
    i += 9 + largo;
  }
  return false;
}

class H2 {
 public:
  explicit H2(Sesion& s) : s_(s), vivo_(std::make_shared<bool>(true)) {}
  ~H2() {
    *vivo_ = false;
    corrientes_.clear();
    if (ng_) nghttp2_session_del(ng_);
  }

  asio::awaitable<void> correr();

 private:
  friend struct Aviso;
  static H2& de(void* u) { return *static_cast<H2*>(u); }
  Corriente* buscar(int32_t id) {
    auto it = corrientes_.find(id);
    return it == corrientes_.end() ? nullptr : it->second.get();
  }

  bool iniciar();
  void despachar(Corriente& c, bool con_cuerpo);
  void responder(int32_t id, Respuesta r);
  void contestada(Corriente& c);
  void pausa(Corriente& c, bool si);
  void ajustar_espera() { s_.io->en_espera(sin_respuesta_ + en_pausa_ > 0); }
  void abrir_ventanas();
  ssize_t recibir();
  asio::awaitable<void> leer();

  static int al_empezar(nghttp2_session*, const nghttp2_frame* f, void* u);
  static int al_cabecera(nghttp2_session*, const nghttp2_frame* f, const uint8_t* n, size_t nl, const uint8_t* v,
                         size_t vl, uint8_t, void* u);
  static int al_marco(nghttp2_session*, const nghttp2_frame* f, void* u);
  static int al_dato(nghttp2_session*, uint8_t, int32_t id, const uint8_t* d, size_t l, void* u);
  static int al_cerrar(nghttp2_session*, int32_t id, uint32_t, void* u);
  static ssize_t al_pedir_datos(nghttp2_session*, int32_t id, uint8_t* buf, size_t l, uint32_t* banderas,
                                nghttp2_data_source*, void* u);
  static int al_enviar_datos(nghttp2_session*, nghttp2_frame* f, const uint8_t* cabeza, size_t l,
                             nghttp2_data_source*, void* u);

  // The next write: bytes copied into `salida_` and, between them, chunks still in the bodies'
  // buffers. A body whose chunk it points into is not polled again, and a stream that closes
  // keeps its body here, until the write is done.
  struct Pieza {
    const uint8_t* ajeno;  // null: `n` bytes of `salida_` from `desde`
    size_t desde;
    size_t n;
  };
  void copiar(const uint8_t* d, size_t n);
  size_t por_escribir() const { return por_escribir_; }
  // One write takes up to 256 KiB of frames, in as many gathered writes as its pieces need (a
  // frame adds up to three). Rounds of 64 KiB cost a third more processor time per answer on
  // h2c 100 KiB answers, between more rounds, more wake-ups of the peer and more upstream
  // connections opened; rounds of 1 MiB held each connection's answers that much longer, and
  // 16 busy connections doubled the server's peak memory.
  static constexpr size_t kRonda = size_t{1} << 18;
  static constexpr size_t kPiezasRonda = 256;
  bool salida_llena() const { return por_escribir_ >= kRonda || piezas_.size() + 3 > kPiezasRonda; }
  void escrito();

  // One header section's texts, built here for one submit: nghttp2 copies them then, so one list
  // serves every answer of the connection, its strings keeping their room from one to the next.
  void empezar_campos() {
    n_textos_ = 0;
    nv_.clear();
  }
  void poner_campo(std::string_view nombre, std::string_view valor, bool en_minusculas);
  const std::vector<nghttp2_nv>& campos();
  std::vector<std::string> textos_;
  std::size_t n_textos_ = 0;
  std::vector<nghttp2_nv> nv_;

  Sesion& s_;
  nghttp2_session* ng_ = nullptr;
  std::map<int32_t, std::unique_ptr<Corriente>> corrientes_;
  std::shared_ptr<bool> vivo_;  // answers and wake-ups that come after the session are dropped
  std::vector<int32_t> diferidas_;  // streams deferred while the pending write points into their chunk
  std::vector<int32_t> avisadas_;   // streams whose body woke since they were last resumed
  std::vector<int32_t> reanudar_;   // the lists above, taken for one round
  std::size_t con_buzon_ = 0;       // streams with a request body, whose window opens as it is read
  bool lectura_cerrada_ = false;
  std::size_t sin_respuesta_ = 0;  // streams whose handler has not answered yet
  std::size_t en_pausa_ = 0;       // streams waiting for their body
  uint64_t max_lista_ = 65536;
  uint32_t max_corrientes_ = 0;  // `max_h2_streams`
  bool anunciado_ = false;       // the limit is in the SETTINGS frame sent
  std::vector<uint8_t> salida_;
  std::vector<Pieza> piezas_;
  size_t por_escribir_ = 0;
  std::vector<int32_t> en_salida_;           // streams the pending write points into
  std::vector<std::unique_ptr<Corriente>> retenidos_;  // streams closed meanwhile, kept for their bodies
};

void Aviso::despertar() noexcept {
  h->s_.senal->en_hebra([vivo = h->vivo_, h = h, id = id] {
    if (*vivo) h->avisadas_.push_back(id);
  });
}

void H2::poner_campo(std::string_view nombre, std::string_view valor, bool en_minusculas) {
  if (textos_.size() < n_textos_ + 2) textos_.resize(n_textos_ + 2);
  std::string& n = textos_[n_textos_++];
  n.assign(nombre);
  if (en_minusculas) a_minusculas(n);
  textos_[n_textos_++].assign(valor);
}

const std::vector<nghttp2_nv>& H2::campos() {
  nv_.clear();
  for (size_t i = 0; i + 1 < n_textos_; i += 2)
    nv_.push_back({reinterpret_cast<uint8_t*>(textos_[i].data()), reinterpret_cast<uint8_t*>(textos_[i + 1].data()),
                   textos_[i].size(), textos_[i + 1].size(), NGHTTP2_NV_FLAG_NONE});
  return nv_;
}

void H2::copiar(const uint8_t* d, size_t n) {
  if (n == 0) return;
  if (piezas_.empty() || piezas_.back().ajeno) piezas_.push_back({nullptr, salida_.size(), 0});
  salida_.insert(salida_.end(), d, d + n);
  piezas_.back().n += n;
  por_escribir_ += n;
}

void H2::escrito() {
  salida_.clear();
  piezas_.clear();
  por_escribir_ = 0;
  for (int32_t id : en_salida_)
    if (Corriente* c = buscar(id)) {
      c->en_salida = false;
      if (c->vista.empty()) c->cuerpo.soltado();  // its chunk is out whole
    }
  en_salida_.clear();  // keeps its room: one write per round of a large body
  retenidos_.clear();
}

int H2::al_empezar(nghttp2_session* ng, const nghttp2_frame* f, void* u) {
  if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  if (de(u).corrientes_.size() >= de(u).max_corrientes_) {
    // Past the limit the client was told: this stream alone is refused, to be tried again.
    nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, f->hd.stream_id, NGHTTP2_REFUSED_STREAM);
    return 0;
  }
  auto c = std::make_unique<Corriente>();
  c->id = f->hd.stream_id;
  c->aviso.h = &de(u);
  c->aviso.id = c->id;
  c->peticion.version = Version::Http2;
  de(u).corrientes_[c->id] = std::move(c);
  return 0;
}

int H2::al_cabecera(nghttp2_session*, const nghttp2_frame* f, const uint8_t* n, size_t nl, const uint8_t* v,
                    size_t vl, uint8_t, void* u) {
  H2& h = de(u);
  Corriente* c = h.buscar(f->hd.stream_id);
  if (!c || c->despachada) return 0;  // trailers of a request body are not passed on
  c->bytes_cabeceras += nl + vl + 32;
  if (c->bytes_cabeceras > h.max_lista_) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  std::string_view nombre(reinterpret_cast<const char*>(n), nl);
  std::string valor(reinterpret_cast<const char*>(v), vl);
  Solicitud& p = c->peticion;
  if (nombre == ":method") p.metodo = std::move(valor);
  else if (nombre == ":path") p.destino = std::move(valor);
  else if (nombre == ":authority") p.autoridad = std::move(valor);
  else if (!nombre.empty() && nombre[0] != ':') p.cabeceras.anadir(std::string(nombre), std::move(valor));
  return 0;
}

int H2::al_marco(nghttp2_session*, const nghttp2_frame* f, void* u) {
  H2& h = de(u);
  Corriente* c = h.buscar(f->hd.stream_id);
  if (!c) return 0;
  const bool fin = f->hd.flags & NGHTTP2_FLAG_END_STREAM;
  if (f->hd.type == NGHTTP2_HEADERS && !c->despachada) {
    h.despachar(*c, !fin);
  } else if (fin && c->buzon) {
    c->buzon->terminar();
  }
  return 0;
}

int H2::al_dato(nghttp2_session* ng, uint8_t, int32_t id, const uint8_t* d, size_t l, void* u) {
  Corriente* c = de(u).buscar(id);
  if (!c || !c->buzon || c->buzon->abandonado()) {
    nghttp2_session_consume(ng, id, l);
    return 0;
  }
  c->buzon->empujar(base::Bytes(d, d + l));
  return 0;
}

int H2::al_cerrar(nghttp2_session*, int32_t id, uint32_t, void* u) {
  H2& h = de(u);
  auto it = h.corrientes_.find(id);
  if (it == h.corrientes_.end()) return 0;
  Corriente& c = *it->second;
  if (c.buzon) {
    c.buzon->fallar(std::make_error_code(std::errc::connection_reset));
    --h.con_buzon_;
  }
  h.contestada(c);
  h.pausa(c, false);
  if (c.en_salida) h.retenidos_.push_back(std::move(it->second));
  h.corrientes_.erase(it);
  return 0;
}

ssize_t H2::al_pedir_datos(nghttp2_session* ng, int32_t id, uint8_t* buf, size_t l, uint32_t* banderas,
                           nghttp2_data_source*, void* u) {
  H2& h = de(u);
  Corriente* c = h.buscar(id);
  if (!c) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  if (c->vista.empty()) {
    if (c->en_salida) {
      // Polling again would free the chunk the pending write still points into.
      h.diferidas_.push_back(id);
      return NGHTTP2_ERR_DEFERRED;
    }
    // A file body is read straight into the frame when the page cache holds it, so no stream
    // keeps a read buffer of its own; otherwise the body's poll reads (on the pool if it must).
    if (auto t = c->cuerpo.tramo_archivo()) {
      iovec destino{buf, static_cast<size_t>(std::min<uint64_t>(l, t->cuenta))};
      const ssize_t n = ::preadv2(t->fd, &destino, 1, static_cast<off_t>(t->desde), RWF_NOWAIT);
      if (n > 0) {
        c->cuerpo.tomado(static_cast<uint64_t>(n));
        if (c->cuerpo.terminado()) *banderas |= NGHTTP2_DATA_FLAG_EOF;
        return n;
      }
    }
    h.pausa(*c, false);
    cuerpo::Paso p = c->cuerpo.sondear(c->aviso);
    switch (p.clase) {
      case cuerpo::Paso::Clase::pendiente:
        h.pausa(*c, true);
        return NGHTTP2_ERR_DEFERRED;  // its `aviso` resumes it
      case cuerpo::Paso::Clase::datos:
        c->vista = p.datos;
        break;
      case cuerpo::Paso::Clase::fin:
        *banderas |= NGHTTP2_DATA_FLAG_EOF;
        return 0;
      case cuerpo::Paso::Clase::cola: {
        h.empezar_campos();
        for (auto& [n, v] : p.cola)
          if (nombre_valido(n) && valor_valido(v)) h.poner_campo(n, v, true);
        const auto& nv = h.campos();
        *banderas |= NGHTTP2_DATA_FLAG_EOF;
        if (!nv.empty() && nghttp2_submit_trailer(ng, id, nv.data(), nv.size()) == 0)
          *banderas |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        return 0;
      }
      case cuerpo::Paso::Clase::fallo:
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
  }
  const size_t n = std::min(l, c->vista.size());
  // A body done once these bytes are out ends the stream in their frame, not in an empty one.
  if (n == c->vista.size() && c->cuerpo.terminado()) *banderas |= NGHTTP2_DATA_FLAG_EOF;
  if (n >= kSinCopia) {
    *banderas |= NGHTTP2_DATA_FLAG_NO_COPY;  // `al_enviar_datos` takes it from the chunk
    return static_cast<ssize_t>(n);
  }
  std::memcpy(buf, c->vista.data(), n);
  c->vista = c->vista.subspan(n);
  return static_cast<ssize_t>(n);
}

int H2::al_enviar_datos(nghttp2_session*, nghttp2_frame* f, const uint8_t* cabeza, size_t l, nghttp2_data_source*,
                        void* u) {
  H2& h = de(u);
  Corriente* c = h.buscar(f->hd.stream_id);
  if (!c || c->vista.size() < l) return NGHTTP2_ERR_CALLBACK_FAILURE;
  h.copiar(cabeza, 9);
  const size_t relleno = f->data.padlen;
  if (relleno > 0) {
    const uint8_t largo = static_cast<uint8_t>(relleno - 1);
    h.copiar(&largo, 1);
  }
  h.piezas_.push_back({c->vista.data(), 0, l});
  h.por_escribir_ += l;
  c->vista = c->vista.subspan(l);
  if (!std::exchange(c->en_salida, true)) h.en_salida_.push_back(c->id);
  if (relleno > 1) {
    static constexpr uint8_t kCeros[256] = {};
    h.copiar(kCeros, relleno - 1);
  }
  return h.salida_llena() ? NGHTTP2_ERR_PAUSE : 0;
}

bool H2::iniciar() {
  const auto& l = s_.estado->config.limits;
  max_lista_ = std::min<uint64_t>(l.max_header_bytes, UINT32_MAX);
  nghttp2_session_callbacks* cb;
  if (nghttp2_session_callbacks_new(&cb) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, al_empezar);
  nghttp2_session_callbacks_set_on_header_callback(cb, al_cabecera);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, al_marco);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, al_dato);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, al_cerrar);
  nghttp2_session_callbacks_set_send_data_callback(cb, al_enviar_datos);
  nghttp2_option* op;
  nghttp2_option_new(&op);
  nghttp2_option_set_no_auto_window_update(op, 1);
  // A server session keeps closed streams for the priority tree, as many as its own concurrent
  // limit allows, and that limit is `kSinLimite`: a connection held every stream it had served
  // until it closed (some 240 bytes each; h2c 1 KiB load grew keldo by 90 MB a second).
  nghttp2_option_set_no_closed_streams(op, 1);
  const int r = nghttp2_session_server_new2(&ng_, cb, this, op);
  nghttp2_option_del(op);
  nghttp2_session_callbacks_del(cb);
  if (r != 0) return false;
  max_corrientes_ = l.max_h2_streams;
  const nghttp2_settings_entry ajustes[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kSinLimite},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(max_lista_)},
  };
  return nghttp2_submit_settings(ng_, NGHTTP2_FLAG_NONE, ajustes, std::size(ajustes)) == 0;
}

void H2::despachar(Corriente& c, bool con_cuerpo) {
  c.despachada = true;
  Solicitud& p = c.peticion;
  if (p.destino.empty()) p.destino = "/";
  if (con_cuerpo) {
    std::optional<uint64_t> largo;
    if (auto v = p.cabeceras.valor("content-length")) {
      uint64_t x = 0;
      auto [q, e] = std::from_chars(v->data(), v->data() + v->size(), x);
      if (e == std::errc() && q == v->data() + v->size() && !v->empty()) largo = x;
    }
    c.buzon = Toma(std::make_shared<Buzon>(largo, [senal = s_.senal->debil()] { senal.despertar(); }));
    ++con_buzon_;
    p.cuerpo = Buzon::cuerpo(c.buzon.compartido());
  } else {
    p.cuerpo = cuerpo::vacio();
  }
  const int32_t id = c.id;
  c.esperando = true;
  if (sin_respuesta_++ == 0) ajustar_espera();
  (*s_.atender)(std::move(p), s_.conexion, s_.estado,
                              [senal = s_.senal->debil(), vivo = vivo_, yo = this, id](Respuesta r) mutable {
                                senal.en_hebra([vivo, yo, id, r = std::move(r)]() mutable {
                                  if (*vivo) yo->responder(id, std::move(r));
                                });
                              });
}

void H2::contestada(Corriente& c) {
  if (!std::exchange(c.esperando, false)) return;
  if (--sin_respuesta_ == 0) ajustar_espera();
}

// A body the server waits for is the server's work, not the client's silence: the idle deadline
// waits meanwhile, as for a handler's answer.
void H2::pausa(Corriente& c, bool si) {
  if (std::exchange(c.en_pausa, si) == si) return;
  if (si ? en_pausa_++ == 0 : --en_pausa_ == 0) ajustar_espera();
}

void H2::responder(int32_t id, Respuesta r) {
  Corriente* c = buscar(id);
  if (!c) return;
  contestada(*c);
  unsigned estado = r.estado;
  if (estado < 200 || estado > 999) estado = 500;  // no final answer below 200; no upgrades on HTTP/2
  const bool sin_cuerpo = c->peticion.metodo == "HEAD" || estado == 204 || estado == 304;
  char numero[24];
  empezar_campos();
  poner_campo(":status", std::string_view(numero, std::to_chars(numero, numero + sizeof numero, estado).ptr), false);
  bool con_fecha = false;
  bool con_largo = false;
  for (const auto& [n, v] : r.cabeceras.pares()) {
    if (!nombre_valido(n) || !valor_valido(v)) continue;
    const Campo campo = campo_de(n);
    if (de_salto(campo)) continue;
    con_fecha = con_fecha || campo == Campo::Fecha;
    con_largo = con_largo || campo == Campo::Largo;
    poner_campo(n, v, true);
  }
  if (!con_fecha) poner_campo("date", fecha_http(), false);
  const auto medida = r.cuerpo.medida();
  if (!con_largo && medida.exacto && estado != 204 && estado != 304)
    poner_campo("content-length",
                std::string_view(numero, std::to_chars(numero, numero + sizeof numero, *medida.exacto).ptr), false);
  const auto& nv = campos();
  if (sin_cuerpo || (r.cuerpo.terminado() && medida.exacto == 0)) {
    nghttp2_submit_response(ng_, id, nv.data(), nv.size(), nullptr);
    return;
  }
  c->cuerpo = std::move(r.cuerpo);
  nghttp2_data_provider dp{};
  dp.read_callback = al_pedir_datos;
  nghttp2_submit_response(ng_, id, nv.data(), nv.size(), &dp);
}

void H2::abrir_ventanas() {
  if (con_buzon_ == 0) return;
  for (auto& [id, c] : corrientes_)
    if (c->buzon)
      if (const uint64_t n = c->buzon->tomar_consumido(); n > 0) nghttp2_session_consume(ng_, id, n);
}

// Hands what was read to the session; its requests are dispatched as they complete.
ssize_t H2::recibir() {
  // A browser's requests come many to a read: one look at a file serves them all.
  disco::Turno turno;
  const auto d = s_.entrada.data();
  const auto r = nghttp2_session_mem_recv(ng_, static_cast<const uint8_t*>(d.data()), d.size());
  s_.entrada.consume(d.size());
  return r;
}

asio::awaitable<void> H2::leer() {
  error_code e;
  while (!lectura_cerrada_) {
    const auto n = co_await s_.io->async_read_some(s_.entrada.prepare(16384), con_error(e));
    if (e || n == 0) break;
    s_.entrada.commit(n);
    const auto r = recibir();
    if (r < 0) break;
    s_.senal->despertar_aqui();
  }
  lectura_cerrada_ = true;
  s_.senal->despertar_aqui();
}

asio::awaitable<void> H2::correr() {
  if (!iniciar()) co_return;
  // The preface, and whatever came with it, were read before the protocol was known, or came
  // with the handshake's last flight: the first requests are answered without a turn of the loop.
  s_.entrada.commit(s_.io->leer_ya(s_.entrada.prepare(16384)));
  if (recibir() < 0) co_return;
  s_.al_terminar = [this] {
    nghttp2_submit_goaway(ng_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(ng_), NGHTTP2_NO_ERROR,
                          nullptr, 0);
  };
  if (s_.terminar) s_.al_terminar();

  bool lector_vivo = true;
  asio::co_spawn(s_.senal->hebra(), leer(), [&lector_vivo, senal = s_.senal, vivo = vivo_](std::exception_ptr) {
    if (!*vivo) return;
    lector_vivo = false;
    senal->despertar_aqui();
  });

  std::vector<asio::const_buffer> buferes;
  error_code e;
  for (;;) {
    abrir_ventanas();
    reanudar_.clear();
    reanudar_.swap(diferidas_);
    reanudar_.insert(reanudar_.end(), avisadas_.begin(), avisadas_.end());
    avisadas_.clear();
    for (int32_t id : reanudar_) nghttp2_session_resume_data(ng_, id);
    for (;;) {
      const uint8_t* datos;
      const auto n = nghttp2_session_mem_send(ng_, &datos);
      if (n < 0) {
        lectura_cerrada_ = true;
        break;
      }
      if (n == 0) break;
      copiar(datos, static_cast<size_t>(n));
      if (!anunciado_) anunciado_ = anunciar(salida_.data() + salida_.size() - n, static_cast<size_t>(n), max_corrientes_);
      if (salida_llena()) break;
    }
    if (por_escribir() != 0) {
      buferes.clear();
      for (const Pieza& p : piezas_) buferes.push_back(asio::buffer(p.ajeno ? p.ajeno : salida_.data() + p.desde, p.n));
      co_await asio::async_write(*s_.io, buferes, con_error(e));
      escrito();
      if (e) break;
      continue;
    }
    if (lectura_cerrada_ || (!nghttp2_session_want_read(ng_) && !nghttp2_session_want_write(ng_))) break;
    co_await s_.senal->esperar();
  }
  // The reader holds this object: stop it and wait for it before the session goes.
  lectura_cerrada_ = true;
  s_.io->cancelar();
  while (lector_vivo) co_await s_.senal->esperar();
}

}  // namespace

asio::awaitable<void> servir_h2(Sesion& s) {
  H2 h(s);
  co_await h.correr();
}

}  // namespace keldo_red::servir
