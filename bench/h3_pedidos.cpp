// The latency side of h3-vs-gtlsserver.sh: an HTTP/3 client that makes N GET requests for PATH on
// one QUIC connection to HOST:PORT (a loopback address), keeping C of them in flight, and prints
// "requests seconds p50 p99 max bytes" (seconds, from the end of the handshake to the last
// answer). gtlsclient reports no time per request; this client times each one from its submission
// to the end of its answer, with the same QUIC, HTTP/3 and TLS libraries. Every answer must be a
// 200. The server's certificate is not checked: it is a benchmark against a known peer.
#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "keldo_red/quic_cripto.hpp"

namespace {

using Reloj = std::chrono::steady_clock;

// Every timestamp given to ngtcp2 and every latency comes from this monotonic clock; the main loop
// compares it directly with ngtcp2's expiry, so the two must not be mixed with another clock.
ngtcp2_tstamp ahora_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Reloj::now().time_since_epoch()).count());
}

// Leaves through exit, even from inside a library callback, so nothing is unwound and the
// connection is not closed towards the server.
[[noreturn]] void morir(const char* que, long codigo = 0) {
  std::fprintf(stderr, "h3_pedidos: %s (%ld)\n", que, codigo);
  std::exit(1);
}

struct Pedido {
  ngtcp2_tstamp inicio = 0;
  int estado = 0;  // the answer's :status
};

// Both libraries and the TLS reference hold a pointer to this object, so it must stay at one
// address from the creation of the connection until its deletion.
struct Cliente {
  int fd = -1;
  sockaddr_storage local{}, remoto{};
  socklen_t largo_local = sizeof local, largo_remoto = 0;
  ngtcp2_conn* q = nullptr;
  nghttp3_conn* h3 = nullptr;
  gnutls_session_t tls = nullptr;
  gnutls_certificate_credentials_t credenciales = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  std::string autoridad, ruta;
  long total = 0, a_la_vez = 1;
  // `enviados` minus `hechos` equals the size of `vivos`: pedir adds an entry as it counts one
  // sent, and h3_fin erases one as it counts one done.
  long enviados = 0, hechos = 0;
  uint64_t bytes = 0;
  bool saludado = false;
  ngtcp2_tstamp comienzo = 0, final = 0;
  std::unordered_map<int64_t, Pedido> vivos;
  std::vector<double> latencias;  // seconds
  std::vector<uint8_t> salida = std::vector<uint8_t>(64 * 1024);

  // The path points into `local` and `remoto` instead of copying them, so it is valid only while
  // this object lives.
  ngtcp2_path camino() {
    return {{reinterpret_cast<ngtcp2_sockaddr*>(&local), largo_local},
            {reinterpret_cast<ngtcp2_sockaddr*>(&remoto), largo_remoto},
            nullptr};
  }
  // Gives consumed bytes back to the peer as credit, on the stream and on the connection. Without
  // it the server would stall once it had sent the initial windows set in main: 1 MiB on one
  // request stream, 16 MiB in all.
  void ventana(int64_t id, uint64_t n) {
    ngtcp2_conn_extend_max_stream_offset(q, id, n);
    ngtcp2_conn_extend_max_offset(q, n);
  }
  void abrir_h3();
  void pedir();
  void escribir();
  void leer();
};

Cliente& de(void* u) { return *static_cast<Cliente*>(u); }

// --- HTTP/3 ---

int h3_cabecera(nghttp3_conn*, int64_t id, int32_t, nghttp3_rcbuf* nombre, nghttp3_rcbuf* valor, uint8_t, void* u,
                void*) {
  const nghttp3_vec n = nghttp3_rcbuf_get_buf(nombre), v = nghttp3_rcbuf_get_buf(valor);
  // The value is not NUL-terminated, hence the copy before atoi. A later status overwrites an
  // earlier one, so an interim 103 followed by 200 leaves 200.
  if (n.len == 7 && std::memcmp(n.base, ":status", 7) == 0)
    if (auto it = de(u).vivos.find(id); it != de(u).vivos.end())
      it->second.estado = std::atoi(std::string(reinterpret_cast<const char*>(v.base), v.len).c_str());
  return 0;
}

// Body bytes are not part of what nghttp3_conn_read_stream returns, so their credit is given here
// and the rest in al_recibir_datos; each byte must be credited once.
int h3_datos(nghttp3_conn*, int64_t id, const uint8_t*, size_t n, void* u, void*) {
  Cliente& c = de(u);
  c.bytes += n;
  c.ventana(id, n);
  return 0;
}

// Reports bytes nghttp3 had to hold back while the stream waited for QPACK data; their credit is
// due only now.
int h3_consumido(nghttp3_conn*, int64_t id, size_t n, void* u, void*) {
  de(u).ventana(id, n);
  return 0;
}

// Ends one request: its status must be 200 (0 means none arrived), its latency is stored, and its
// entry is removed before the stream closes. The last answer also fixes `final`.
int h3_fin(nghttp3_conn*, int64_t id, void* u, void*) {
  Cliente& c = de(u);
  const auto it = c.vivos.find(id);
  if (it == c.vivos.end()) return 0;
  if (it->second.estado != 200) morir("answer not 200", it->second.estado);
  const ngtcp2_tstamp t = ahora_ns();
  c.latencias.push_back(static_cast<double>(t - it->second.inicio) / 1e9);
  c.vivos.erase(it);
  if (++c.hechos == c.total) c.final = t;
  return 0;
}

// h3_fin has already erased a finished request, so an id still in `vivos` means the stream closed
// early.
int h3_cerrada(nghttp3_conn*, int64_t id, uint64_t codigo, void* u, void*) {
  if (de(u).vivos.count(id)) morir("stream closed before its answer ended", static_cast<long>(codigo));
  return 0;
}

// Runs once the handshake is complete. The client's control stream and the two QPACK streams must
// be bound before any request is submitted.
void Cliente::abrir_h3() {
  nghttp3_callbacks cb{};
  cb.recv_header = h3_cabecera;
  cb.recv_data = h3_datos;
  cb.deferred_consume = h3_consumido;
  cb.end_stream = h3_fin;
  cb.stream_close = h3_cerrada;
  nghttp3_settings ajustes;
  nghttp3_settings_default(&ajustes);
  if (nghttp3_conn_client_new(&h3, &cb, &ajustes, nullptr, this) != 0) morir("nghttp3_conn_client_new");
  int64_t control, codificador, decodificador;
  if (ngtcp2_conn_open_uni_stream(q, &control, nullptr) != 0 || nghttp3_conn_bind_control_stream(h3, control) != 0 ||
      ngtcp2_conn_open_uni_stream(q, &codificador, nullptr) != 0 ||
      ngtcp2_conn_open_uni_stream(q, &decodificador, nullptr) != 0 ||
      nghttp3_conn_bind_qpack_streams(h3, codificador, decodificador) != 0)
    morir("HTTP/3 control streams");
}

// Submits requests while fewer than C are in flight and the peer allows another stream.
void Cliente::pedir() {
  static const std::string kMetodo = "GET", kEsquema = "https", kAgente = "h3_pedidos";
  // The const_cast only fits the library's field type. With no flags set, nghttp3 copies names and
  // values, so they need not outlive the submission.
  const auto campo = [](const std::string& nombre, const std::string& valor) {
    return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(nombre.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(valor.data())), nombre.size(), valor.size(),
                      NGHTTP3_NV_FLAG_NONE};
  };
  static const std::string kM = ":method", kE = ":scheme", kA = ":authority", kR = ":path", kU = "user-agent";
  while (enviados < total && static_cast<long>(vivos.size()) < a_la_vez) {
    int64_t id;
    // Not an error: the main loop calls pedir again in each round after the handshake.
    if (ngtcp2_conn_open_bidi_stream(q, &id, nullptr) != 0) return;  // more once the peer allows them
    const nghttp3_nv campos[] = {campo(kM, kMetodo), campo(kE, kEsquema), campo(kA, autoridad), campo(kR, ruta),
                                 campo(kU, kAgente)};
    if (nghttp3_conn_submit_request(h3, id, campos, std::size(campos), nullptr, nullptr) != 0)
      morir("nghttp3_conn_submit_request");
    // The clock starts at submission, before any packet carries the request, so time spent queued
    // in this client counts as latency.
    vivos[id] = Pedido{ahora_ns(), 0};
    ++enviados;
  }
}

// --- QUIC ---

int al_completar(ngtcp2_conn*, void* u) {
  // The HTTP/3 setup comes before `comienzo`, so it is left out of the measured seconds.
  // `saludado` lets the main loop start calling pedir.
  Cliente& c = de(u);
  c.saludado = true;
  c.abrir_h3();
  c.comienzo = ahora_ns();
  return 0;
}

int al_recibir_datos(ngtcp2_conn*, uint32_t banderas, int64_t id, uint64_t, const uint8_t* d, size_t n, void* u,
                     void*) {
  Cliente& c = de(u);
  const auto r = nghttp3_conn_read_stream(c.h3, id, d, n, banderas & NGTCP2_STREAM_DATA_FLAG_FIN);
  if (r < 0) morir("nghttp3_conn_read_stream", static_cast<long>(r));
  c.ventana(id, static_cast<uint64_t>(r));
  return 0;
}

// Acknowledged bytes let nghttp3 release the stream data it keeps for retransmission.
int al_reconocer(ngtcp2_conn*, int64_t id, uint64_t, uint64_t n, void* u, void*) {
  return nghttp3_conn_add_ack_offset(de(u).h3, id, n) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
}

int al_cerrar_corriente(ngtcp2_conn*, uint32_t banderas, int64_t id, uint64_t codigo, void* u, void*) {
  Cliente& c = de(u);
  // Without an application error code the value given is no HTTP/3 code, so a plain close is
  // passed on as H3_NO_ERROR.
  if (!(banderas & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) codigo = NGHTTP3_H3_NO_ERROR;
  const int r = nghttp3_conn_close_stream(c.h3, id, codigo);
  return r == 0 || r == NGHTTP3_ERR_STREAM_NOT_FOUND ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
}

// The counterpart of nghttp3_conn_block_stream in escribir: the peer has enlarged the stream's
// window, so nghttp3 may offer its data again.
int al_ampliar_datos(ngtcp2_conn*, int64_t id, uint64_t, void* u, void*) {
  return nghttp3_conn_unblock_stream(de(u).h3, id) == 0 ? 0 : NGTCP2_ERR_CALLBACK_FAILURE;
}

void al_azar(uint8_t* d, size_t n, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, d, n); }

int al_nuevo_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* ficha, size_t largo, void*) {
  cid->datalen = largo;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, largo) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, ficha, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  return 0;
}

void Cliente::escribir() {
  // Each turn takes stream data from nghttp3, lets ngtcp2 pack it, and sends the datagram when one
  // is complete. It repeats until ngtcp2 has nothing more it may send.
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  const ngtcp2_tstamp ts = ahora_ns();
  for (;;) {
    int64_t id = -1;
    int fin = 0;
    nghttp3_vec v[16];
    nghttp3_ssize nv = 0;
    // With no HTTP/3 yet or no connection credit, `id` stays -1 and `nv` 0, and the call below
    // still writes handshake data, acknowledgements and retransmissions.
    if (h3 && ngtcp2_conn_get_max_data_left(q)) {
      nv = nghttp3_conn_writev_stream(h3, &id, &fin, v, std::size(v));
      if (nv < 0) morir("nghttp3_conn_writev_stream", static_cast<long>(nv));
    }
    // Lets ngtcp2 keep the packet open for data from further streams; it then answers
    // NGTCP2_ERR_WRITE_MORE rather than a length.
    uint32_t banderas = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (fin) banderas |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_ssize escritos = -1;
    const auto n = ngtcp2_conn_writev_stream(q, &ps.path, &pi, salida.data(), salida.size(), &escritos, banderas, id,
                                             reinterpret_cast<const ngtcp2_vec*>(v), static_cast<size_t>(nv), ts);
    if (n < 0) {
      // The stream must be marked blocked, or nghttp3 would offer the same data again and this
      // loop would not end.
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        nghttp3_conn_block_stream(h3, id);
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR) {
        nghttp3_conn_shutdown_stream_write(h3, id);
        continue;
      }
      if (n == NGTCP2_ERR_WRITE_MORE) {
        // No packet is finished yet, but its data has been taken, so nghttp3's offset must advance
        // before the next turn.
        if (nghttp3_conn_add_write_offset(h3, id, static_cast<size_t>(escritos)) != 0) morir("add_write_offset");
        continue;
      }
      morir("ngtcp2_conn_writev_stream", static_cast<long>(n));
    }
    // `escritos` is -1 when the packet carried no stream data; 0 is valid, for example when only
    // the end of the stream was sent.
    if (escritos >= 0 && nghttp3_conn_add_write_offset(h3, id, static_cast<size_t>(escritos)) != 0)
      morir("add_write_offset");
    if (n == 0) break;
    // A datagram that could not be sent counts as lost, and QUIC's loss recovery repeats its
    // contents. ECONNREFUSED reports an earlier datagram that found no listener; the time limit in
    // main bounds the retries.
    if (::send(fd, salida.data(), static_cast<size_t>(n), 0) < 0 && errno != EAGAIN && errno != ECONNREFUSED)
      morir("send", errno);
  }
  // Tells ngtcp2 when this burst left, which it needs to pace the next one.
  ngtcp2_conn_update_pkt_tx_time(q, ts);
}

void Cliente::leer() {
  uint8_t dato[65536];
  // Drains the socket before returning, so one escribir afterwards can answer several packets
  // together.
  for (;;) {
    const auto n = ::recv(fd, dato, sizeof dato, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      morir("recv", errno);
    }
    const ngtcp2_path ruta_local = camino();
    ngtcp2_pkt_info pi{};
    const int r = ngtcp2_conn_read_pkt(q, &ruta_local, &pi, dato, static_cast<size_t>(n), ahora_ns());
    if (r != 0) morir("ngtcp2_conn_read_pkt", r);
  }
}

// Reorders `v` and needs at least one element; main ensures that by requiring N of 1 or more. With
// 1000 samples and p 0.99 the index is 990; the min keeps it within the vector.
double percentil(std::vector<double>& v, double p) {
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(i), v.end());
  return v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "uso: h3_pedidos HOST PORT AUTHORITY PATH N C\n");
    return 2;
  }
  Cliente c;
  c.autoridad = argv[3];
  c.ruta = argv[4];
  c.total = std::atol(argv[5]);
  // With 0 in flight pedir would submit nothing and the run would end at the time limit.
  c.a_la_vez = std::max(1L, std::atol(argv[6]));
  if (c.total < 1) morir("N must be at least 1");

  // Both pointers view the same storage; the address family is set only in the branch whose parse
  // succeeds.
  auto* sa = reinterpret_cast<sockaddr_in*>(&c.remoto);
  auto* sa6 = reinterpret_cast<sockaddr_in6*>(&c.remoto);
  const auto puerto = static_cast<uint16_t>(std::atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &sa->sin_addr) == 1) {
    sa->sin_family = AF_INET;
    sa->sin_port = htons(puerto);
    c.largo_remoto = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, argv[1], &sa6->sin6_addr) == 1) {
    sa6->sin6_family = AF_INET6;
    sa6->sin6_port = htons(puerto);
    c.largo_remoto = sizeof(sockaddr_in6);
  } else {
    morir("HOST must be an IP address");
  }
  c.fd = ::socket(c.remoto.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Connecting the UDP socket lets plain send and recv be used, and makes getsockname return the
  // concrete local address that the QUIC path needs.
  if (c.fd < 0 || ::connect(c.fd, reinterpret_cast<sockaddr*>(&c.remoto), c.largo_remoto) != 0 ||
      ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&c.local), &c.largo_local) != 0)
    morir("socket", errno);

  ngtcp2_callbacks cb{};
  // The shared callbacks go in first, so the assignments below win wherever both set a field.
  keldo_red::quic::llamadas_de_cripto(cb);
  cb.client_initial = ngtcp2_crypto_client_initial_cb;
  cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  cb.handshake_completed = al_completar;
  cb.recv_stream_data = al_recibir_datos;
  cb.acked_stream_data_offset = al_reconocer;
  cb.stream_close = al_cerrar_corriente;
  cb.extend_max_stream_data = al_ampliar_datos;
  cb.rand = al_azar;
  cb.get_new_connection_id = al_nuevo_cid;

  ngtcp2_settings ajustes;
  ngtcp2_settings_default(&ajustes);
  ajustes.initial_ts = ahora_ns();
  ngtcp2_transport_params p;
  ngtcp2_transport_params_default(&p);
  // These are only the starting windows; `ventana` extends them as data is consumed. Three
  // unidirectional streams cover the server's control stream and its two QPACK streams.
  p.initial_max_stream_data_bidi_local = 1u << 20;
  p.initial_max_stream_data_uni = 256u << 10;
  p.initial_max_data = 16u << 20;
  p.initial_max_streams_uni = 3;

  ngtcp2_cid dcid, scid;
  dcid.datalen = scid.datalen = 18;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, dcid.datalen) != 0 ||
      gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, scid.datalen) != 0)
    morir("gnutls_rnd");
  const ngtcp2_path ruta = c.camino();
  if (ngtcp2_conn_client_new(&c.q, &dcid, &scid, &ruta, NGTCP2_PROTO_VER_V1, &cb, &ajustes, &p, nullptr, &c) != 0)
    morir("ngtcp2_conn_client_new");

  // The crypto helper gets from the TLS session to the QUIC connection through this reference, so
  // it must be set as the session's pointer before the handshake starts.
  c.ref.get_conn = [](ngtcp2_crypto_conn_ref* r) { return static_cast<Cliente*>(r->user_data)->q; };
  c.ref.user_data = &c;
  // "localhost:4433" gives "localhost"; without a colon find returns npos and the whole authority
  // is used.
  const std::string nombre = c.autoridad.substr(0, c.autoridad.find(':'));  // the TLS server name
  const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("h3")), 2};
  if (gnutls_certificate_allocate_credentials(&c.credenciales) != 0 ||
      gnutls_init(&c.tls, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA) != 0 ||
      gnutls_priority_set_direct(c.tls, "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE", nullptr) != 0 ||
      ngtcp2_crypto_gnutls_configure_client_session(c.tls) != 0 ||
      gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, c.credenciales) != 0 ||
      gnutls_alpn_set_protocols(c.tls, &alpn, 1, GNUTLS_ALPN_MANDATORY) != 0 ||
      gnutls_server_name_set(c.tls, GNUTLS_NAME_DNS, nombre.data(), nombre.size()) != 0)
    morir("gnutls client session");
  gnutls_session_set_ptr(c.tls, &c.ref);
  ngtcp2_conn_set_tls_native_handle(c.q, c.tls);

  const auto limite = Reloj::now() + std::chrono::seconds(60);
  // The first flight must go out before polling, since the server sends nothing until it hears
  // from the client.
  c.escribir();
  while (c.hechos < c.total) {
    if (Reloj::now() > limite) morir("no end within 60 s", c.hechos);
    const ngtcp2_tstamp vence = ngtcp2_conn_get_expiry(c.q), t = ahora_ns();
    // Rounded up so that poll does not wake before the timer: 2.5 ms left becomes 3. The cap of
    // 1000 ms is applied before the cast, so a far-off expiry fits in an int and the time limit is
    // checked about once a second.
    const int espera = vence <= t ? 0 : static_cast<int>(std::min<ngtcp2_tstamp>((vence - t) / 1000000 + 1, 1000));
    pollfd pf{c.fd, POLLIN, 0};
    if (::poll(&pf, 1, espera) < 0 && errno != EINTR) morir("poll", errno);
    if (pf.revents & POLLIN) c.leer();
    // The expiry is read again because packets just read may have moved it. Whatever the timer
    // makes due is sent by escribir below.
    if (ngtcp2_conn_get_expiry(c.q) <= ahora_ns()) {
      const int r = ngtcp2_conn_handle_expiry(c.q, ahora_ns());
      if (r != 0) morir("ngtcp2_conn_handle_expiry", r);
    }
    // Runs after reading, which frees places in `vivos`, and before escribir, so new requests
    // leave in the same round.
    if (c.saludado) c.pedir();
    c.escribir();
  }

  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_connection_close_error cierre;
  // An explicit close tells the server at once that the connection is over; otherwise it would
  // keep its state until the idle timeout.
  ngtcp2_connection_close_error_set_application_error(&cierre, NGHTTP3_H3_NO_ERROR, nullptr, 0);
  const auto n =
      ngtcp2_conn_write_connection_close(c.q, &ps.path, nullptr, c.salida.data(), c.salida.size(), &cierre, ahora_ns());
  if (n > 0) (void)::send(c.fd, c.salida.data(), static_cast<size_t>(n), 0);

  const double segundos = static_cast<double>(c.final - c.comienzo) / 1e9;
  const double p50 = percentil(c.latencias, 0.50), p99 = percentil(c.latencias, 0.99),
               max = *std::max_element(c.latencias.begin(), c.latencias.end());
  std::printf("%ld %.6f %.6f %.6f %.6f %llu\n", c.hechos, segundos, p50, p99, max,
              static_cast<unsigned long long>(c.bytes));
  nghttp3_conn_del(c.h3);
  ngtcp2_conn_del(c.q);
  // The session goes before its credentials, which it refers to without copying.
  gnutls_deinit(c.tls);
  gnutls_certificate_free_credentials(c.credenciales);
  ::close(c.fd);
  return 0;
}
