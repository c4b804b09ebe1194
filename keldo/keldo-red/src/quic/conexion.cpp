#include "conexion.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <sys/resource.h>
#include <sys/uio.h>

#include <boost/container/small_vector.hpp>

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "http/buzon.hpp"
#include "keldo_red/quic_cripto.hpp"
#include "http/cabeceras.hpp"
#include "http/senal.hpp"
#include "keldo_red/servir.hpp"
#include "quic_hola/quic_hola.hpp"
#include "tls/config_quic.hpp"

namespace keldo_red::quic {

namespace {

using Reloj = std::chrono::steady_clock;

ngtcp2_tstamp ahora_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Reloj::now().time_since_epoch()).count());
}

// How many times this thread lost its processor while it could still run.
long desalojos() {
  rusage u;
  return ::getrusage(RUSAGE_THREAD, &u) == 0 ? u.ru_nivcsw : 0;
}

Reloj::time_point instante(ngtcp2_tstamp t) {
  if (t >= static_cast<ngtcp2_tstamp>(INT64_MAX)) return Reloj::time_point::max();
  return Reloj::time_point(std::chrono::nanoseconds(t));
}

constexpr size_t kLargoCid = 18;
constexpr std::string_view kApagando = "keldo: apagando";
// Acknowledged chunk buffers a connection keeps for its next chunks.
constexpr size_t kLibres = 8;

// A response chunk in a buffer of its own, kept until QUIC has it acknowledged (it may have to
// send it again); the buffer then serves a later chunk.
struct Trozo {
  std::unique_ptr<uint8_t[]> datos;
  size_t capacidad = 0;
  size_t largo = 0;
};

// One request stream: its head as it arrives, its body's inbox, and the answer being sent.
struct Corriente {
  int64_t id = 0;
  servir::Solicitud peticion;
  std::shared_ptr<const estado::Estado> estado;  // current when the stream opened
  uint64_t bytes_cabeceras = 0;
  bool excedida = false;
  bool despachada = false;
  servir::Toma buzon;
  cuerpo::Cuerpo cuerpo;
  // The answer's head, handed to the library uncopied: it stays until the stream is gone, and the
  // library encodes the head before that if at all.
  servir::Cabeceras cabeza;
  char estado_texto[3] = {};
  char largo_texto[20] = {};
  char fecha_texto[29] = {};
  std::vector<std::string> textos;      // the trailer fields being submitted
  // Body chunks QUIC may still send again, the oldest at `primero`: room for the one or two of
  // most answers comes with the stream.
  boost::container::small_vector<Trozo, 2> enviados;
  size_t primero = 0;
  size_t reconocido_en_primero = 0;
};

class Impl final : public Conexion, public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(Nueva n)
      : n_(std::move(n)),
        senal_(std::make_shared<servir::Senal>(n_.hebra)),
        plazo_(n_.hebra),
        vivo_(std::make_shared<bool>(true)) {
    ngtcp2_connection_close_error_default(&cierre_);
    ref_.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<Impl*>(r->user_data)->q_; };
    ref_.user_data = this;
  }
  ~Impl() override {
    *vivo_ = false;
    corrientes_.clear();
    if (h3_) nghttp3_conn_del(h3_);
    if (q_) ngtcp2_conn_del(q_);
    if (tls_) gnutls_deinit(tls_);
  }

  bool iniciar();
  void recibir(std::span<const uint8_t> d, const Dir& de) override;
  void tras_lectura() override {
    if (!fin_ && !ronda()) terminar();
    senal_->soltar(visto_);
  }
  void cerrar_por_apagado() override;
  boost::asio::awaitable<void> correr() override;

 private:
  static Impl& de(void* u) { return *static_cast<Impl*>(u); }
  Corriente* buscar(int64_t id) {
    auto it = corrientes_.find(id);
    return it == corrientes_.end() ? nullptr : &it->second;
  }
  ngtcp2_path camino(Dir& remoto) {
    return {{reinterpret_cast<ngtcp2_sockaddr*>(&n_.local.sa), n_.local.largo},
            {reinterpret_cast<ngtcp2_sockaddr*>(&remoto.sa), remoto.largo},
            nullptr};
  }
  // Where the library wants a packet sent: the path it wrote it for.
  Dir destino(const ngtcp2_path& ruta) const {
    if (ruta.remote.addrlen == 0 || ruta.remote.addrlen > sizeof(sockaddr_storage)) return n_.remoto;
    Dir a;
    std::memcpy(&a.sa, ruta.remote.addr, ruta.remote.addrlen);
    a.largo = ruta.remote.addrlen;
    return a;
  }
  quic_hola::Direccion crudo() const;
  // A chunk buffer of at least `minimo` bytes, reused when one is free.
  Trozo trozo(size_t minimo) {
    for (auto it = libres_.begin(); it != libres_.end(); ++it)
      if (it->capacidad >= minimo) {
        Trozo t = std::move(*it);
        libres_.erase(it);
        return t;
      }
    return {std::unique_ptr<uint8_t[]>(new uint8_t[minimo]), minimo, 0};
  }
  void devolver(Trozo t) {
    if (libres_.size() < kLibres) libres_.push_back(std::move(t));
  }

  bool abrir_h3();
  void despachar(Corriente& c, bool con_cuerpo);
  void atender_listas();
  void responder(int64_t id, servir::Respuesta r);
  void procesar();
  // Writes what is due and closes the burst: the pacing learns what it carried.
  void escribir();
  enum class Volcado { vacio, por_ritmo, fallo };
  // Writes what is due within what is left of the burst's send quantum; the burst stays open.
  Volcado volcar(ngtcp2_tstamp ts);
  // One turn of the connection's work: what is due is written and the next deadline armed.
  // False once the connection must end.
  bool ronda();
  // Handles the library's timers that are due; false once the connection must end (idle, or no
  // handshake by its deadline).
  bool vencer();
  void cerrar_con_error();
  void terminar() {
    fin_ = true;
    senal_->despertar_aqui();
  }
  void cortar(int64_t id, uint64_t codigo) {
    cortes_.emplace_back(id, codigo);
    senal_->despertar_aqui();
  }
  void abrir_ventana(int64_t id, uint64_t n) {
    ngtcp2_conn_extend_max_stream_offset(q_, id, n);
    ngtcp2_conn_extend_max_offset(q_, n);
  }

  // ngtcp2
  static int al_completar(ngtcp2_conn*, void* u);
  static int al_recibir_datos(ngtcp2_conn*, uint32_t banderas, int64_t id, uint64_t, const uint8_t* d, size_t n,
                              void* u, void*);
  static int al_reconocer(ngtcp2_conn*, int64_t id, uint64_t, uint64_t n, void* u, void*);
  static int al_cerrar_corriente(ngtcp2_conn*, uint32_t banderas, int64_t id, uint64_t codigo, void* u, void*);
  static int al_reiniciar(ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* u, void*);
  static int al_parar_envio(ngtcp2_conn*, int64_t id, uint64_t, void* u, void*);
  static int al_ampliar_corrientes(ngtcp2_conn*, uint64_t max, void* u);
  static int al_ampliar_datos(ngtcp2_conn*, int64_t id, uint64_t, void* u, void*);
  static void al_azar(uint8_t* d, size_t n, const ngtcp2_rand_ctx*);
  static int al_nuevo_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* ficha, size_t largo, void* u);
  static int al_quitar_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* u);
  // gnutls
  static int al_leer_saludo(gnutls_session_t s, unsigned, unsigned, unsigned, const gnutls_datum_t*);
  // nghttp3
  static int h3_reconocido(nghttp3_conn*, int64_t id, uint64_t n, void* u, void*);
  static int h3_cerrada(nghttp3_conn*, int64_t id, uint64_t, void* u, void*);
  static int h3_datos(nghttp3_conn*, int64_t id, const uint8_t* d, size_t n, void* u, void*);
  static int h3_consumido(nghttp3_conn*, int64_t id, size_t n, void* u, void*);
  static int h3_empezar(nghttp3_conn*, int64_t id, void* u, void*);
  static int h3_cabecera(nghttp3_conn*, int64_t id, int32_t, nghttp3_rcbuf* nombre, nghttp3_rcbuf* valor, uint8_t,
                         void* u, void*);
  static int h3_fin_cabeceras(nghttp3_conn*, int64_t id, int fin, void* u, void*);
  static int h3_fin(nghttp3_conn*, int64_t id, void* u, void*);
  static int h3_parar(nghttp3_conn*, int64_t id, uint64_t codigo, void* u, void*);
  static int h3_reiniciar(nghttp3_conn*, int64_t id, uint64_t codigo, void* u, void*);
  static nghttp3_ssize h3_leer_cuerpo(nghttp3_conn*, int64_t id, nghttp3_vec* v, size_t, uint32_t* banderas, void* u,
                                      void*);

  Nueva n_;
  std::shared_ptr<servir::Senal> senal_;
  // The wake-up for the library's timers, kept apart from `senal_`'s: every wake-up cancels
  // that one, and re-arming a loop's earliest timer costs a system call. This one is only
  // moved earlier; when it goes off too soon, the loop finds nothing due and arms it again.
  boost::asio::steady_timer plazo_;
  Reloj::time_point armado_ = Reloj::time_point::max();
  uint64_t visto_ = 0;  // `senal_`'s wake-ups when the last turn began: those it has served
  std::shared_ptr<bool> vivo_;  // answers that come after the connection are dropped
  ngtcp2_conn* q_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  nghttp3_conn* h3_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  ngtcp2_connection_close_error cierre_;
  std::vector<uint8_t> odcid_;
  std::vector<std::vector<uint8_t>> cids_;
  std::shared_ptr<servir::Conexion> datos_;
  std::map<int64_t, Corriente> corrientes_;  // a stream's record stays where it was made
  std::vector<int64_t> diferidas_;
  // Streams whose request came whole (no body to wait for) in the read being handled: they are
  // answered once it is done (`atender_listas`).
  std::vector<int64_t> listas_;
  std::vector<int64_t> atendiendo_;  // `listas_` being answered; kept for its room
  uint64_t respuestas_ = 0;          // answers submitted so far
  uint32_t sin_adelanto_ = 0;        // reads of several requests still to answer in one send
  // The open burst: packets and bytes written since the pacing last learnt of a send.
  size_t paquetes_tanda_ = 0;
  size_t bytes_tanda_ = 0;
  std::vector<std::pair<int64_t, uint64_t>> cortes_;
  Reloj::time_point limite_saludo_;
  Reloj::time_point reintento_ = Reloj::time_point::max();  // when paced data may go
  Reloj::time_point tanda_lista_{};  // when the pacing lets the next burst go, as the library reckons it
  bool saludo_ = false;
  bool fin_ = false;
  bool error_ = false;
  std::vector<uint8_t> salida_;
  std::vector<Trozo> libres_;
  std::vector<nghttp3_nv> nv_;  // the fields of the answer being submitted, kept for their room
};

quic_hola::Direccion Impl::crudo() const {
  quic_hola::Direccion d;
  const auto& sa = n_.remoto.sa;
  if (sa.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&sa);
    std::array<uint8_t, 4> o;
    std::memcpy(o.data(), &a->sin_addr, 4);
    d.ip = keldo_core::red::Ip::v4_de(o);
    d.puerto = ntohs(a->sin_port);
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&sa);
    std::array<uint8_t, 16> o;
    std::memcpy(o.data(), &a->sin6_addr, 16);
    d.ip = keldo_core::red::Ip::v6_de(o);
    d.puerto = ntohs(a->sin6_port);
  }
  return d;
}

void Impl::al_azar(uint8_t* d, size_t n, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, d, n); }

int Impl::al_nuevo_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* ficha, size_t largo, void* u) {
  Impl& c = de(u);
  cid->datalen = largo;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, largo) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  c.n_.extremo->ficha_reinicio({cid->data, largo}, ficha);
  c.n_.extremo->registrar({cid->data, largo}, &c);
  c.cids_.emplace_back(cid->data, cid->data + largo);
  return 0;
}

int Impl::al_quitar_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* u) {
  Impl& c = de(u);
  c.n_.extremo->retirar({cid->data, cid->datalen});
  std::erase(c.cids_, std::vector<uint8_t>(cid->data, cid->data + cid->datalen));
  return 0;
}

// Runs once the ClientHello is read, before any answer is made. This ngtcp2 neither checks that
// the client sent its transport parameters nor that it asked for "h3": without the parameters it
// would go on to write Handshake packets with no negotiated version and abort the process.
int Impl::al_leer_saludo(gnutls_session_t s, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  Impl& c = de(static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(s))->user_data);
  gnutls_datum_t alpn{};
  if (gnutls_alpn_get_selected_protocol(s, &alpn) != 0 || alpn.size != 2 || std::memcmp(alpn.data, "h3", 2) != 0) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&c.cierre_, GNUTLS_A_NO_APPLICATION_PROTOCOL, nullptr,
                                                                0);
    return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  }
  if (!ngtcp2_conn_get_remote_transport_params(c.q_) || ngtcp2_conn_get_negotiated_version(c.q_) == 0) {
    ngtcp2_connection_close_error_set_transport_error(&c.cierre_, NGTCP2_TRANSPORT_PARAMETER_ERROR, nullptr, 0);
    return GNUTLS_E_MISSING_EXTENSION;
  }
  return 0;
}

bool Impl::iniciar() {
  const ngtcp2_pkt_hd& hd = *n_.cabecera;
  const auto& limites = n_.estado->config.limits;
  limite_saludo_ = Reloj::now() + std::chrono::seconds(std::clamp<uint64_t>(limites.header_timeout, 1, 1u << 30));
  odcid_.assign(hd.dcid.data, hd.dcid.data + hd.dcid.datalen);

  ngtcp2_callbacks cb{};
  llamadas_de_cripto(cb);
  cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  cb.handshake_completed = al_completar;
  cb.recv_stream_data = al_recibir_datos;
  cb.acked_stream_data_offset = al_reconocer;
  cb.stream_close = al_cerrar_corriente;
  cb.stream_reset = al_reiniciar;
  cb.stream_stop_sending = al_parar_envio;
  cb.extend_max_remote_streams_bidi = al_ampliar_corrientes;
  cb.extend_max_stream_data = al_ampliar_datos;
  cb.rand = al_azar;
  cb.get_new_connection_id = al_nuevo_cid;
  cb.remove_connection_id = al_quitar_cid;

  ngtcp2_settings ajustes;
  ngtcp2_settings_default(&ajustes);
  ajustes.initial_ts = ahora_ns();
  ajustes.max_tx_udp_payload_size = 1452;
  ajustes.max_window = 24u << 20;
  ajustes.max_stream_window = 16u << 20;

  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  p.initial_max_stream_data_bidi_local = 256u << 10;
  p.initial_max_stream_data_bidi_remote = 256u << 10;
  p.initial_max_stream_data_uni = 256u << 10;
  p.initial_max_data = 1u << 20;
  p.initial_max_streams_bidi = n_.transporte.corrientes;
  p.initial_max_streams_uni = 3;
  if (n_.transporte.inactividad_ms && *n_.transporte.inactividad_ms <= UINT64_MAX / NGTCP2_MILLISECONDS)
    p.max_idle_timeout = *n_.transporte.inactividad_ms * NGTCP2_MILLISECONDS;
  p.original_dcid = hd.dcid;

  ngtcp2_cid scid;
  scid.datalen = kLargoCid;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, kLargoCid) != 0) return false;
  p.stateless_reset_token_present = 1;
  n_.extremo->ficha_reinicio({scid.data, kLargoCid}, p.stateless_reset_token);

  const ngtcp2_path ruta = camino(n_.remoto);
  if (n_.original) {
    // Address validated by our Retry: the transport parameters say which IDs it joined.
    p.original_dcid = *n_.original;
    p.retry_scid = hd.dcid;
    p.retry_scid_present = 1;
    ajustes.token = hd.token;
  }

  if (ngtcp2_conn_server_new(&q_, &hd.scid, &scid, &ruta, hd.version, &cb, &ajustes, &p, nullptr, this) != 0)
    return false;

  if (gnutls_init(&tls_, GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET) != 0) return false;
  if (n_.tls->preparar(tls_) != 0 || ngtcp2_crypto_gnutls_configure_server_session(tls_) != 0) return false;
  gnutls_session_set_ptr(tls_, &ref_);
  gnutls_handshake_set_hook_function(tls_, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, al_leer_saludo);
  ngtcp2_conn_set_tls_native_handle(q_, tls_);

  n_.extremo->registrar({scid.data, kLargoCid}, this);
  cids_.emplace_back(scid.data, scid.data + kLargoCid);
  n_.extremo->registrar(odcid_, this);
  return true;
}

int Impl::al_completar(ngtcp2_conn*, void* u) {
  Impl& c = de(u);
  c.saludo_ = true;
  c.n_.extremo->saludada(&c);
  servir::InfoTls info;
  info.protocolo = "h3";
  char nombre[256];
  size_t largo = sizeof nombre;
  unsigned tipo = 0;
  if (gnutls_server_name_get(c.tls_, nombre, &largo, &tipo, 0) == 0 && tipo == GNUTLS_NAME_DNS)
    info.nombre = std::string(nombre, largo);
  info.ja4 = c.n_.huellas->tomar(c.crudo());
  c.datos_ = std::make_shared<servir::Conexion>();
  c.datos_->tls = std::move(info);
  c.datos_->remoto = c.n_.remoto_d;
  c.datos_->local = c.n_.local_d;
  c.datos_->h3 = false;  // only TCP answers advertise HTTP/3
  return c.abrir_h3() ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
}

bool Impl::abrir_h3() {
  if (h3_) return true;
  nghttp3_callbacks cb{};
  cb.acked_stream_data = h3_reconocido;
  cb.stream_close = h3_cerrada;
  cb.recv_data = h3_datos;
  cb.deferred_consume = h3_consumido;
  cb.begin_headers = h3_empezar;
  cb.recv_header = h3_cabecera;
  cb.end_headers = h3_fin_cabeceras;
  cb.end_stream = h3_fin;
  cb.stop_sending = h3_parar;
  cb.reset_stream = h3_reiniciar;
  nghttp3_settings ajustes;
  nghttp3_settings_default(&ajustes);
  ajustes.max_field_section_size = n_.estado->config.limits.max_header_bytes;
  if (nghttp3_conn_server_new(&h3_, &cb, &ajustes, nullptr, this) != 0) return false;
  nghttp3_conn_set_max_client_streams_bidi(h3_, n_.transporte.corrientes);
  int64_t control, codificador, decodificador;
  if (ngtcp2_conn_open_uni_stream(q_, &control, nullptr) != 0 || nghttp3_conn_bind_control_stream(h3_, control) != 0)
    return false;
  if (ngtcp2_conn_open_uni_stream(q_, &codificador, nullptr) != 0 ||
      ngtcp2_conn_open_uni_stream(q_, &decodificador, nullptr) != 0 ||
      nghttp3_conn_bind_qpack_streams(h3_, codificador, decodificador) != 0)
    return false;
  return true;
}

int Impl::al_recibir_datos(ngtcp2_conn*, uint32_t banderas, int64_t id, uint64_t, const uint8_t* d, size_t n,
                           void* u, void*) {
  Impl& c = de(u);
  if (!c.h3_) return NGTCP2_ERR_CALLBACK_FAILURE;
  const auto r = nghttp3_conn_read_stream(c.h3_, id, d, n, banderas & NGTCP2_STREAM_DATA_FLAG_FIN);
  if (r < 0) {
    ngtcp2_connection_close_error_set_application_error(&c.cierre_, nghttp3_err_infer_quic_app_error_code(int(r)),
                                                        nullptr, 0);
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  c.abrir_ventana(id, static_cast<uint64_t>(r));
  return 0;
}

int Impl::al_reconocer(ngtcp2_conn*, int64_t id, uint64_t, uint64_t n, void* u, void*) {
  Impl& c = de(u);
  if (c.h3_ && nghttp3_conn_add_ack_offset(c.h3_, id, n) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int Impl::al_cerrar_corriente(ngtcp2_conn*, uint32_t banderas, int64_t id, uint64_t codigo, void* u, void*) {
  Impl& c = de(u);
  if (!(banderas & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) codigo = NGHTTP3_H3_NO_ERROR;
  if (!c.h3_) return 0;
  const int r = nghttp3_conn_close_stream(c.h3_, id, codigo);
  if (r == NGHTTP3_ERR_STREAM_NOT_FOUND) {
    if (ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_bidi(c.q_, 1);
    return 0;
  }
  return r == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
}

int Impl::al_reiniciar(ngtcp2_conn*, int64_t id, uint64_t, uint64_t, void* u, void*) {
  Impl& c = de(u);
  if (Corriente* s = c.buscar(id); s && s->buzon) s->buzon->fallar(std::make_error_code(std::errc::connection_reset));
  if (c.h3_ && nghttp3_conn_shutdown_stream_read(c.h3_, id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int Impl::al_parar_envio(ngtcp2_conn*, int64_t id, uint64_t, void* u, void*) {
  Impl& c = de(u);
  if (c.h3_ && nghttp3_conn_shutdown_stream_read(c.h3_, id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int Impl::al_ampliar_corrientes(ngtcp2_conn*, uint64_t max, void* u) {
  Impl& c = de(u);
  if (c.h3_) nghttp3_conn_set_max_client_streams_bidi(c.h3_, max);
  return 0;
}

int Impl::al_ampliar_datos(ngtcp2_conn*, int64_t id, uint64_t, void* u, void*) {
  Impl& c = de(u);
  if (c.h3_ && nghttp3_conn_unblock_stream(c.h3_, id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

int Impl::h3_reconocido(nghttp3_conn*, int64_t id, uint64_t n, void* u, void*) {
  Impl& c = de(u);
  Corriente* s = c.buscar(id);
  if (!s) return 0;
  auto& enviados = s->enviados;
  while (n > 0 && s->primero < enviados.size()) {
    Trozo& t = enviados[s->primero];
    const size_t resto = t.largo - s->reconocido_en_primero;
    if (n < resto) {
      s->reconocido_en_primero += n;
      break;
    }
    n -= resto;
    c.devolver(std::move(t));
    ++s->primero;
    s->reconocido_en_primero = 0;
  }
  // The acknowledged front goes once it is half the list: a long download keeps a short one.
  if (s->primero > 0 && s->primero * 2 >= enviados.size()) {
    enviados.erase(enviados.begin(), enviados.begin() + static_cast<std::ptrdiff_t>(s->primero));
    s->primero = 0;
  }
  return 0;
}

int Impl::h3_cerrada(nghttp3_conn*, int64_t id, uint64_t, void* u, void*) {
  Impl& c = de(u);
  if (ngtcp2_is_bidi_stream(id)) ngtcp2_conn_extend_max_streams_bidi(c.q_, 1);
  c.corrientes_.erase(id);
  return 0;
}

int Impl::h3_datos(nghttp3_conn*, int64_t id, const uint8_t* d, size_t n, void* u, void*) {
  Impl& c = de(u);
  Corriente* s = c.buscar(id);
  if (!s || !s->buzon || s->buzon->abandonado()) {
    c.abrir_ventana(id, n);
    return 0;
  }
  s->buzon->empujar(base::Bytes(d, d + n));
  return 0;
}

int Impl::h3_consumido(nghttp3_conn*, int64_t id, size_t n, void* u, void*) {
  de(u).abrir_ventana(id, n);
  return 0;
}

int Impl::h3_empezar(nghttp3_conn*, int64_t id, void* u, void*) {
  Impl& c = de(u);
  Corriente& s = c.corrientes_.try_emplace(id).first->second;  // the library opens each stream once
  s.id = id;
  s.peticion.version = servir::Version::Http3;
  s.estado = c.n_.comparte->estado();
  return 0;
}

int Impl::h3_cabecera(nghttp3_conn*, int64_t id, int32_t, nghttp3_rcbuf* nombre, nghttp3_rcbuf* valor, uint8_t,
                      void* u, void*) {
  Impl& c = de(u);
  Corriente* s = c.buscar(id);
  if (!s || s->despachada || s->excedida) return 0;  // trailers of a request body are not passed on
  const nghttp3_vec n = nghttp3_rcbuf_get_buf(nombre), v = nghttp3_rcbuf_get_buf(valor);
  s->bytes_cabeceras += n.len + v.len + 32;
  if (s->bytes_cabeceras > s->estado->config.limits.max_header_bytes) {
    // The same bound as HTTP/1.1 and HTTP/2: one client cannot make the head take any memory it likes.
    s->excedida = true;
    c.cortar(id, NGHTTP3_H3_EXCESSIVE_LOAD);
    return 0;
  }
  const std::string_view k(reinterpret_cast<const char*>(n.base), n.len);
  const std::string_view texto(reinterpret_cast<const char*>(v.base), v.len);
  servir::Solicitud& p = s->peticion;
  if (!k.empty() && k[0] != ':') p.cabeceras.anadir_copia(k, texto);
  else if (k == ":method") p.metodo.assign(texto);
  else if (k == ":path") p.destino.assign(texto);
  else if (k == ":authority") p.autoridad.emplace(texto);
  return 0;
}

int Impl::h3_fin_cabeceras(nghttp3_conn*, int64_t id, int fin, void* u, void*) {
  Impl& c = de(u);
  Corriente* s = c.buscar(id);
  if (!s || s->despachada || s->excedida) return 0;
  if (fin) {
    c.listas_.push_back(id);
    return 0;
  }
  c.despachar(*s, true);
  return 0;
}

int Impl::h3_fin(nghttp3_conn*, int64_t id, void* u, void*) {
  if (Corriente* s = de(u).buscar(id); s && s->buzon) s->buzon->terminar();
  return 0;
}

int Impl::h3_parar(nghttp3_conn*, int64_t id, uint64_t codigo, void* u, void*) {
  Impl& c = de(u);
  return ngtcp2_conn_shutdown_stream_read(c.q_, id, codigo) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
}

int Impl::h3_reiniciar(nghttp3_conn*, int64_t id, uint64_t codigo, void* u, void*) {
  Impl& c = de(u);
  return ngtcp2_conn_shutdown_stream_write(c.q_, id, codigo) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
}

// A body that knows it is done after the bytes just handed over ends its stream with them: a
// FIN frame of its own would cost the peer a frame and often a packet. The body goes at once,
// as after its last poll, so that its log record and its file go now and not at the stream's
// close.
void terminar_si_acabado(Corriente& s, uint32_t* banderas) {
  if (!s.cuerpo.terminado()) return;
  *banderas |= NGHTTP3_DATA_FLAG_EOF;
  s.cuerpo = {};
}

nghttp3_ssize Impl::h3_leer_cuerpo(nghttp3_conn* h3, int64_t id, nghttp3_vec* v, size_t, uint32_t* banderas, void* u,
                                   void*) {
  Impl& c = de(u);
  Corriente* s = c.buscar(id);
  if (!s) {
    *banderas |= NGHTTP3_DATA_FLAG_EOF;
    return 0;
  }
  // A file body is read straight into the buffer that stays until acknowledgement, when the
  // page cache holds its bytes: one copy fewer than polling it (its own buffer is reused at the
  // next poll, so its chunk would have to be copied again). Chunks keep the body's size.
  if (auto t = s->cuerpo.tramo_archivo()) {
    const auto cuanto = static_cast<size_t>(std::min<uint64_t>(t->cuenta, cuerpo::kTrozoArchivo));
    Trozo b = c.trozo(cuanto);
    iovec destino{b.datos.get(), cuanto};
    const ssize_t n = ::preadv2(t->fd, &destino, 1, static_cast<off_t>(t->desde), RWF_NOWAIT);
    if (n > 0) {
      s->cuerpo.tomado(static_cast<uint64_t>(n));
      b.largo = static_cast<size_t>(n);
      const Trozo& puesto = s->enviados.emplace_back(std::move(b));
      v[0].base = puesto.datos.get();
      v[0].len = puesto.largo;
      terminar_si_acabado(*s, banderas);
      return 1;
    }
    c.devolver(std::move(b));
  }
  cuerpo::Paso p = s->cuerpo.sondear(*c.senal_);
  switch (p.clase) {
    case cuerpo::Paso::Clase::pendiente:
      c.diferidas_.push_back(id);
      return NGHTTP3_ERR_WOULDBLOCK;
    case cuerpo::Paso::Clase::datos: {
      Trozo b = c.trozo(p.datos.size());
      std::memcpy(b.datos.get(), p.datos.data(), p.datos.size());
      b.largo = p.datos.size();
      const Trozo& puesto = s->enviados.emplace_back(std::move(b));
      v[0].base = puesto.datos.get();
      v[0].len = puesto.largo;
      terminar_si_acabado(*s, banderas);
      return 1;
    }
    case cuerpo::Paso::Clase::fin:
      *banderas |= NGHTTP3_DATA_FLAG_EOF;
      return 0;
    case cuerpo::Paso::Clase::cola: {
      s->textos.clear();
      for (auto& [n, val] : p.cola) {
        if (!servir::nombre_valido(n) || !servir::valor_valido(val)) continue;
        s->textos.push_back(servir::minusculas(n));
        s->textos.push_back(val);
      }
      std::vector<nghttp3_nv> nv;
      for (size_t i = 0; i + 1 < s->textos.size(); i += 2)
        nv.push_back({reinterpret_cast<uint8_t*>(s->textos[i].data()),
                      reinterpret_cast<uint8_t*>(s->textos[i + 1].data()), s->textos[i].size(),
                      s->textos[i + 1].size(), NGHTTP3_NV_FLAG_NONE});
      *banderas |= NGHTTP3_DATA_FLAG_EOF;
      if (!nv.empty() && nghttp3_conn_submit_trailers(h3, id, nv.data(), nv.size()) == 0)
        *banderas |= NGHTTP3_DATA_FLAG_NO_END_STREAM;
      return 0;
    }
    case cuerpo::Paso::Clase::fallo:
      // A clean end here would let the client take a cut body for the whole one (and cache it).
      c.cortar(id, NGHTTP3_H3_INTERNAL_ERROR);
      return NGHTTP3_ERR_WOULDBLOCK;
  }
  return NGHTTP3_ERR_WOULDBLOCK;
}

void Impl::despachar(Corriente& s, bool con_cuerpo) {
  s.despachada = true;
  servir::Solicitud& p = s.peticion;
  if (p.destino.empty()) p.destino = "/";
  if (con_cuerpo) {
    s.buzon = servir::Toma(std::make_shared<servir::Buzon>(servir::largo_declarado(p),
                                                           [senal = senal_->debil()] { senal.despertar(); }));
    p.cuerpo = servir::Buzon::cuerpo(s.buzon.compartido());
  } else {
    p.cuerpo = cuerpo::vacio();
  }
  const int64_t id = s.id;
  n_.comparte->atender(std::move(p), datos_, s.estado,
                       [senal = senal_->debil(), vivo = vivo_, yo = this, id](servir::Respuesta r) mutable {
                         senal.en_hebra([vivo, yo, id, r = std::move(r)]() mutable {
                           if (*vivo) yo->responder(id, std::move(r));
                         });
                       });
}

// Reads answered in one send after an early send cost the loop its processor.
constexpr uint32_t kSinAdelanto = 32;

// A read often brings many requests (a page's assets), and each answer made at once. Sent all
// together after the last is made, the first would wait for all the others, and the peer with
// it; sent one by one, each would cost a system call. They leave in sends that double instead:
// the first answer, the next two, the next four..., all one burst for the pacing.
// That only pays while the peer reads in parallel. A peer on this loop's processor (a local
// client the scheduler drew here: a UDP wake-up draws the woken task to the waker) takes the
// processor at the first send's wake-up and then sends its requests in ones and twos: the read's
// work splits into many turns, datagrams and acknowledgements. So when that first send cost the
// loop its processor, the next reads are answered in one send, then the doubling is tried again.
void Impl::atender_listas() {
  if (listas_.empty()) return;
  std::swap(listas_, atendiendo_);
  const size_t n = atendiendo_.size();
  uint64_t enviadas = respuestas_;
  bool adelantar = n > 1 && (sin_adelanto_ == 0 || --sin_adelanto_ == 0);
  bool primera = true;
  for (size_t i = 0, hasta = 1; i < n && !fin_; ++i) {
    if (Corriente* s = buscar(atendiendo_[i]); s && !s->despachada && !s->excedida) despachar(*s, false);
    if (i + 1 < hasta) continue;
    hasta = 2 * hasta + 1;
    if (adelantar && i + 1 < n && respuestas_ != enviadas) {  // an answer still to come from elsewhere has nothing to send
      enviadas = respuestas_;
      const long antes = primera ? desalojos() : 0;
      if (volcar(ahora_ns()) == Volcado::fallo) break;
      if (primera && desalojos() != antes) {
        adelantar = false;
        sin_adelanto_ = kSinAdelanto;
      }
      primera = false;
    }
  }
  atendiendo_.clear();
}

void Impl::responder(int64_t id, servir::Respuesta r) {
  Corriente* s = buscar(id);
  if (!s || !h3_) return;
  ++respuestas_;
  unsigned estado = r.estado;
  if (estado < 200 || estado > 999) estado = 500;  // no final answer below 200, no upgrades
  const bool sin_cuerpo = s->peticion.metodo == "HEAD" || estado == 204 || estado == 304;
  s->cabeza = std::move(r.cabeceras);
  s->cabeza.nombres_en_minusculas();  // HTTP/3 names go in lower case
  nv_.clear();
  const auto poner = [this](std::string_view n, std::string_view v) {
    nv_.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(n.data())),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                   NGHTTP3_NV_FLAG_NO_COPY_NAME | NGHTTP3_NV_FLAG_NO_COPY_VALUE});
  };
  const auto texto_en = [](auto& destino, uint64_t v) {
    return std::string_view(destino, static_cast<size_t>(std::to_chars(destino, destino + sizeof destino, v).ptr - destino));
  };
  poner(":status", texto_en(s->estado_texto, estado));
  bool con_fecha = false, con_largo = false;
  for (const auto& [n, v] : s->cabeza.pares()) {
    if (!servir::nombre_valido(n) || !servir::valor_valido(v)) continue;
    const servir::Campo campo = servir::campo_de(n);
    if (servir::de_salto(campo)) continue;
    con_fecha = con_fecha || campo == servir::Campo::Fecha;
    con_largo = con_largo || campo == servir::Campo::Largo;
    poner(n, v);
  }
  if (!con_fecha) {
    const std::string& fecha = servir::fecha_http();
    const size_t largo = std::min(fecha.size(), sizeof s->fecha_texto);
    std::memcpy(s->fecha_texto, fecha.data(), largo);
    poner("date", {s->fecha_texto, largo});
  }
  const auto medida = r.cuerpo.medida();
  if (!con_largo && medida.exacto && estado != 204 && estado != 304)
    poner("content-length", texto_en(s->largo_texto, *medida.exacto));
  if (sin_cuerpo || (r.cuerpo.terminado() && medida.exacto == 0)) {
    nghttp3_conn_submit_response(h3_, id, nv_.data(), nv_.size(), nullptr);
    return;
  }
  s->cuerpo = std::move(r.cuerpo);
  nghttp3_data_reader dr{h3_leer_cuerpo};
  nghttp3_conn_submit_response(h3_, id, nv_.data(), nv_.size(), &dr);
}

void Impl::recibir(std::span<const uint8_t> d, const Dir& de) {
  // What the read's datagrams wake (an answer made at once, above all) waits for the endpoint's
  // `tras_lectura`, which sends it, instead of resuming this connection's task for nothing.
  senal_->retener();
  if (fin_) return;
  Dir remoto = de;
  const ngtcp2_path ruta = camino(remoto);
  ngtcp2_pkt_info pi{};
  const int r = ngtcp2_conn_read_pkt(q_, &ruta, &pi, d.data(), d.size(), ahora_ns());
  if (r == 0) return;  // the endpoint calls `tras_lectura` once the read's datagrams are in
  if (r == NGTCP2_ERR_DRAINING || r == NGTCP2_ERR_DROP_CONN) return terminar();
  if (cierre_.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT && cierre_.error_code == 0) {
    if (r == NGTCP2_ERR_CRYPTO)
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&cierre_, ngtcp2_conn_get_tls_alert(q_), nullptr, 0);
    else
      ngtcp2_connection_close_error_set_transport_error_liberr(&cierre_, r, nullptr, 0);
  }
  cerrar_con_error();
}

void Impl::cerrar_con_error() {
  if (fin_) return;
  if (!ngtcp2_conn_is_in_closing_period(q_) && !ngtcp2_conn_is_in_draining_period(q_)) {
    uint8_t buf[1500];
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    const auto n = ngtcp2_conn_write_connection_close(q_, &ps.path, &pi, buf, sizeof buf, &cierre_, ahora_ns());
    if (n > 0) n_.extremo->enviar(destino(ps.path), {buf, static_cast<size_t>(n)}, 0);
  }
  terminar();
}

void Impl::cerrar_por_apagado() {
  if (fin_) return;
  ngtcp2_connection_close_error_set_application_error(&cierre_, 0, reinterpret_cast<const uint8_t*>(kApagando.data()),
                                                      kApagando.size());
  cerrar_con_error();
}

void Impl::escribir() {
  const ngtcp2_tstamp ts = ahora_ns();
  reintento_ = Reloj::time_point::max();
  const Volcado v = volcar(ts);
  if (v == Volcado::fallo) return;
  const size_t enviados = std::exchange(bytes_tanda_, 0);
  paquetes_tanda_ = 0;
  ngtcp2_conn_update_pkt_tx_time(q_, ts);
  // This ngtcp2's expiry paces packet by packet: when only pacing holds data back, come back
  // when it lets the next burst go (the library waits a burst's bytes at its pacing rate after
  // each burst), rather than at the next acknowledgement or many times before.
  ngtcp2_conn_stat e;
  ngtcp2_conn_get_conn_stat(q_, &e);
  const double ritmo = e.pacing_rate > 0
                           ? e.pacing_rate
                           : static_cast<double>(e.cwnd) / std::max<double>(1, e.smoothed_rtt) * 1.25;
  const auto espera = [ritmo](size_t bytes) {
    return std::chrono::nanoseconds(static_cast<int64_t>(std::clamp<double>(bytes / ritmo, 0, 25e6)));
  };
  if (enviados > 0) tanda_lista_ = instante(ts) + espera(enviados);
  if (v == Volcado::por_ritmo && e.bytes_in_flight < e.cwnd) {
    const auto ahora = Reloj::now();
    const auto pronto = ahora + std::max<std::chrono::nanoseconds>(
                                    espera(ngtcp2_conn_get_path_max_tx_udp_payload_size(q_)),
                                    std::chrono::microseconds(20));
    reintento_ = std::clamp(tanda_lista_, pronto, ahora + std::chrono::milliseconds(25));
  }
}

// Packets are written one after another into one buffer and leave in runs: a run is the
// packets of one size for one peer (its last one may be shorter), which the endpoint sends in
// one system call.
Impl::Volcado Impl::volcar(ngtcp2_tstamp ts) {
  const size_t tam = ngtcp2_conn_get_path_max_tx_udp_payload_size(q_);
  // Each packet is given room for the largest the library may write: its path MTU probes are
  // larger than the path's size so far, and with room for no more than that it never probes
  // and keeps to 1200-byte packets (a fifth more packets, each encrypted and sent).
  const size_t hueco = std::max(tam, ngtcp2_conn_get_max_tx_udp_payload_size(q_));
  const size_t max_paquetes = std::max<size_t>(1, ngtcp2_conn_get_send_quantum(q_) / tam);
  if (salida_.size() < hueco * max_paquetes) salida_.resize(hueco * max_paquetes);
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  bool ofrecido = false;  // stream data was on offer when the library stopped writing
  size_t lleno = 0;       // bytes of the run so far, from the start of `salida_`
  size_t segmento = 0;    // the size of the run's packets
  Dir a;
  const auto vaciar = [&] {
    if (lleno > 0) n_.extremo->enviar(a, {salida_.data(), lleno}, segmento);
    lleno = 0;
  };
  const auto fallar = [&] {
    vaciar();
    cerrar_con_error();
    return Volcado::fallo;
  };
  while (paquetes_tanda_ < max_paquetes) {
    int64_t id = -1;
    int fin = 0;
    nghttp3_vec v[16];
    nghttp3_ssize nv = 0;
    if (h3_ && ngtcp2_conn_get_max_data_left(q_)) {
      nv = nghttp3_conn_writev_stream(h3_, &id, &fin, v, std::size(v));
      if (nv < 0) {
        ngtcp2_connection_close_error_set_application_error(&cierre_, nghttp3_err_infer_quic_app_error_code(int(nv)),
                                                            nullptr, 0);
        return fallar();
      }
    }
    ofrecido = nv > 0 || fin;
    uint32_t banderas = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (fin) banderas |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_ssize escritos = -1;
    uint8_t* const aqui = salida_.data() + lleno;
    const auto n = ngtcp2_conn_writev_stream(q_, &ps.path, &pi, aqui, hueco, &escritos, banderas, id,
                                             reinterpret_cast<const ngtcp2_vec*>(v), static_cast<size_t>(nv), ts);
    if (n < 0) {
      switch (n) {
        case NGTCP2_ERR_STREAM_DATA_BLOCKED:
          nghttp3_conn_block_stream(h3_, id);
          continue;
        case NGTCP2_ERR_STREAM_SHUT_WR:
          nghttp3_conn_shutdown_stream_write(h3_, id);
          continue;
        case NGTCP2_ERR_WRITE_MORE:
          if (nghttp3_conn_add_write_offset(h3_, id, static_cast<size_t>(escritos)) != 0) return fallar();
          continue;
        default:
          ngtcp2_connection_close_error_set_transport_error_liberr(&cierre_, static_cast<int>(n), nullptr, 0);
          return fallar();
      }
    }
    if (escritos >= 0 && nghttp3_conn_add_write_offset(h3_, id, static_cast<size_t>(escritos)) != 0)
      return fallar();
    if (n == 0) {
      vaciar();
      return ofrecido ? Volcado::por_ritmo : Volcado::vacio;
    }
    const auto largo = static_cast<size_t>(n);
    bytes_tanda_ += largo;
    ++paquetes_tanda_;
    const Dir para = destino(ps.path);
    if (lleno > 0 && (largo > segmento || !(para == a))) {
      // It cannot join the run: the run goes, and the packet starts the next one.
      vaciar();
      std::memmove(salida_.data(), aqui, largo);
    }
    if (lleno == 0) {
      segmento = largo;
      a = para;
    }
    lleno += largo;
    if (largo < segmento) vaciar();  // a shorter packet ends its run
  }
  vaciar();
  senal_->despertar_aqui();  // the burst is full and more may be waiting: after the others on this loop had their turn
  return Volcado::vacio;
}

void Impl::procesar() {
  if (fin_) return;
  for (auto [id, codigo] : std::exchange(cortes_, {})) {
    if (Corriente* s = buscar(id)) s->cuerpo = {};  // dropped here, so its log record is written
    ngtcp2_conn_shutdown_stream(q_, id, codigo);
  }
  if (h3_) {
    for (int64_t id : std::exchange(diferidas_, {})) nghttp3_conn_resume_stream(h3_, id);
    for (auto& [id, s] : corrientes_)
      if (s.buzon)
        if (const uint64_t n = s.buzon->tomar_consumido(); n > 0) abrir_ventana(id, n);
  }
  escribir();
}

bool Impl::vencer() {
  const auto ahora = Reloj::now();
  if (ahora >= armado_) armado_ = Reloj::time_point::max();  // gone off: armed afresh next round
  if (!saludo_ && ahora >= limite_saludo_) return false;  // handshake deadline: dropped without a word
  const ngtcp2_tstamp ts = ahora_ns();
  if (ngtcp2_conn_get_expiry(q_) <= ts) {
    const int r = ngtcp2_conn_handle_expiry(q_, ts);
    if (r == NGTCP2_ERR_IDLE_CLOSE) return false;
    if (r != 0) {
      ngtcp2_connection_close_error_set_transport_error_liberr(&cierre_, r, nullptr, 0);
      cerrar_con_error();
    }
  }
  return true;
}

bool Impl::ronda() {
  atender_listas();  // the wake-ups of answers made here are served by this turn
  visto_ = senal_->despertares();
  for (bool de_nuevo = false;;) {
    procesar();
    if (fin_) return false;
    auto hasta = instante(ngtcp2_conn_get_expiry(q_));
    if (!saludo_) hasta = std::min(hasta, limite_saludo_);
    hasta = std::min(hasta, reintento_);
    // A deadline already gone by is met at once, one round in a row: most often it is the pacing
    // time of the packet just written, which the library counts in its expiry and which passes
    // while that packet is sent. A timer for it would cost a turn of the loop and a system call.
    if (hasta <= Reloj::now() && !de_nuevo) {
      de_nuevo = true;
      if (!vencer()) return false;
      continue;
    }
    if (hasta < armado_) {
      armado_ = hasta;
      plazo_.expires_at(hasta);
      plazo_.async_wait([c = weak_from_this()](const boost::system::error_code& e) {
        if (e) return;
        if (auto yo = c.lock()) yo->senal_->despertar_aqui();
      });
    }
    return true;
  }
}

boost::asio::awaitable<void> Impl::correr() {
  auto yo = shared_from_this();
  while (ronda()) {
    // A wake-up from before a turn the endpoint took (`tras_lectura`) brings nothing new.
    do co_await senal_->esperar();
    while (!fin_ && senal_->despertares() == visto_);
    if (fin_ || !vencer()) break;
  }
  fin_ = true;
  plazo_.cancel();
  // A fingerprint serves one connection; one that never finished its handshake leaves none.
  if (!saludo_) n_.huellas->olvidar(crudo());
  for (const auto& cid : cids_) n_.extremo->retirar(cid);
  n_.extremo->retirar(odcid_);
  corrientes_.clear();
  n_.extremo->terminada(this);
}

}  // namespace

std::shared_ptr<Conexion> Conexion::crear(Nueva n) {
  auto c = std::make_shared<Impl>(std::move(n));
  if (!c->iniciar()) return nullptr;
  return c;
}

}  // namespace keldo_red::quic
