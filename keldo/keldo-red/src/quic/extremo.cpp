// The endpoint ngtcp2 does not have: one UDP socket, the table from connection IDs to
// connections, version negotiation, stateless resets, address validation by Retry once many
// handshakes are half-open, admission and the stop.
#include <gnutls/crypto.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <future>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "conexion.hpp"
#include "http/senal.hpp"
#include "keldo_red/disco.hpp"
#include "keldo_red/reenviar.hpp"
#include "keldo_red/servir.hpp"
#include "quic_hola/quic_hola.hpp"
#include "tls/config_quic.hpp"

namespace keldo_red::quic {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using Reloj = std::chrono::steady_clock;
using keldo_core::red::Ip;

constexpr size_t kLargoCid = 18;
// Datagrams read per wake-up before the loop's other work gets its turn, and per system call.
constexpr size_t kPorVuelta = 64;
constexpr size_t kPorLectura = 32;
// A half-open connection holds a TLS handshake (some 40 KB) until its deadline, for a source
// address nobody has checked. Past this many, a client must first prove its address by
// coming back with the token of a Retry, which costs us no state.
constexpr size_t kSinPrueba = 128;
// Half-open connections in all, proven addresses included: past it, Initials are dropped and
// their clients send them again.
constexpr size_t kMedioAbiertas = 1024;
// How long a Retry token stays good.
constexpr ngtcp2_duration kVidaFicha = 10 * NGTCP2_SECONDS;

ngtcp2_tstamp ahora_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Reloj::now().time_since_epoch()).count());
}

servir::DireccionSocket canonica(const Dir& d) {
  servir::DireccionSocket r;
  if (d.sa.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&d.sa);
    std::array<uint8_t, 4> o;
    std::memcpy(o.data(), &a->sin_addr, 4);
    r.ip = Ip::v4_de(o);
    r.puerto = ntohs(a->sin_port);
  } else {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&d.sa);
    std::array<uint8_t, 16> o;
    std::memcpy(o.data(), &a->sin6_addr, 16);
    r.ip = Ip::v6_de(o).sin_mapeo();
    r.puerto = ntohs(a->sin6_port);
  }
  return r;
}

quic_hola::Direccion cruda(const Dir& d) {
  quic_hola::Direccion r = canonica(d);
  if (d.sa.ss_family == AF_INET6) {
    std::array<uint8_t, 16> o;
    std::memcpy(o.data(), &reinterpret_cast<const sockaddr_in6*>(&d.sa)->sin6_addr, 16);
    r.ip = Ip::v6_de(o);
  }
  return r;
}

struct HashCid {
  size_t operator()(const std::string& s) const noexcept { return std::hash<std::string>()(s); }
};

class Punto final : public Extremo, public std::enable_shared_from_this<Punto> {
 public:
  Punto(udp::socket socket, servir::DireccionSocket local, std::shared_ptr<const escucha::ConfigQuic> tls,
        std::shared_ptr<escucha::Comparte> comparte)
      : socket_(std::move(socket)),
        local_d_(local),
        tls_(std::move(tls)),
        comparte_(std::move(comparte)),
        huellas_(std::make_shared<quic_hola::Huellas>()),
        espia_(huellas_),
        recepcion_(kPorLectura),
        envio_(socket_.native_handle()),
        transporte_(transporte(comparte_->estado()->config.limits)) {
    gnutls_rnd(GNUTLS_RND_KEY, secreto_, sizeof secreto_);
    const auto ep = socket_.local_endpoint();
    std::memcpy(&local_.sa, ep.data(), ep.size());
    local_.largo = static_cast<socklen_t>(ep.size());
  }

  asio::awaitable<void> correr();
  void parar() {
    parando_ = true;
    boost::system::error_code e;
    socket_.cancel(e);
  }

  void enviar(const Dir& a, std::span<const uint8_t> paquetes, size_t segmento) override {
    // A connection may outlive the drain; the socket's number may then belong to another file.
    if (socket_.is_open()) envio_.enviar(a, paquetes, segmento);
  }
  void registrar(std::span<const uint8_t> cid, Conexion* c) override { rutas_[clave(cid)] = c; }
  void retirar(std::span<const uint8_t> cid) override { rutas_.erase(clave(cid)); }
  void ficha_reinicio(std::span<const uint8_t> cid, uint8_t ficha[16]) override {
    ngtcp2_cid c;
    ngtcp2_cid_init(&c, cid.data(), cid.size());
    ngtcp2_crypto_generate_stateless_reset_token(ficha, secreto_, sizeof secreto_, &c);
  }
  void saludada(Conexion* c) override { medio_abiertas_.erase(c); }
  void terminada(Conexion* c) override {
    medio_abiertas_.erase(c);
    vivas_.erase(c);
    if (vivas_.empty() && vacio_) vacio_->despertar_aqui();
  }

 private:
  static std::string clave(std::span<const uint8_t> cid) { return {reinterpret_cast<const char*>(cid.data()), cid.size()}; }
  void datagrama(std::span<const uint8_t> d, const Dir& de);
  void aceptar(std::span<const uint8_t> d, const Dir& de, const ngtcp2_pkt_hd& hd, const ngtcp2_cid* original);
  void rechazar(const Dir& de, const ngtcp2_pkt_hd& hd, uint64_t codigo = NGTCP2_CONNECTION_REFUSED);
  void reintentar(const Dir& de, const ngtcp2_pkt_hd& hd);
  // Notes a connection the current read fed; held, as it may end before its turn.
  void leida(const std::shared_ptr<Conexion>& c) {
    if (leidas_.empty() || leidas_.back() != c) leidas_.push_back(c);
  }

  udp::socket socket_;
  Dir local_;
  servir::DireccionSocket local_d_;
  std::shared_ptr<const escucha::ConfigQuic> tls_;
  std::shared_ptr<escucha::Comparte> comparte_;
  std::shared_ptr<quic_hola::Huellas> huellas_;
  quic_hola::Espia espia_;
  Recepcion recepcion_;
  Envio envio_;
  Transporte transporte_;
  uint8_t secreto_[32];
  std::unordered_map<std::string, Conexion*, HashCid> rutas_;  // each connection takes its IDs out as it ends
  std::unordered_map<Conexion*, std::shared_ptr<Conexion>> vivas_;
  std::unordered_set<Conexion*> medio_abiertas_;  // admitted, handshake not finished
  std::vector<std::shared_ptr<Conexion>> leidas_;   // fed by the read being handled
  std::shared_ptr<servir::Senal> vacio_;
  bool parando_ = false;
};

void Punto::rechazar(const Dir& de, const ngtcp2_pkt_hd& hd, uint64_t codigo) {
  uint8_t buf[1500];
  const auto n =
      ngtcp2_crypto_write_connection_close(buf, sizeof buf, hd.version, &hd.scid, &hd.dcid, codigo, nullptr, 0);
  if (n > 0) enviar(de, {buf, static_cast<size_t>(n)}, 0);
  // A later connection from this address must not inherit this one's fingerprint.
  huellas_->olvidar(cruda(de));
}

void Punto::reintentar(const Dir& de, const ngtcp2_pkt_hd& hd) {
  ngtcp2_cid nuevo;
  nuevo.datalen = kLargoCid;
  gnutls_rnd(GNUTLS_RND_NONCE, nuevo.data, kLargoCid);
  uint8_t ficha[NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN];
  const auto largo =
      ngtcp2_crypto_generate_retry_token(ficha, secreto_, sizeof secreto_, hd.version,
                                         reinterpret_cast<const ngtcp2_sockaddr*>(&de.sa), de.largo, &nuevo, &hd.dcid,
                                         ahora_ns());
  if (largo < 0) return;
  uint8_t buf[1500];
  const auto n = ngtcp2_crypto_write_retry(buf, sizeof buf, hd.version, &hd.scid, &nuevo, &hd.dcid, ficha,
                                           static_cast<size_t>(largo));
  if (n > 0) enviar(de, {buf, static_cast<size_t>(n)}, 0);
  // The client comes back with the token in a new Initial, which is read afresh.
  huellas_->olvidar(cruda(de));
}

void Punto::aceptar(std::span<const uint8_t> d, const Dir& de, const ngtcp2_pkt_hd& hd, const ngtcp2_cid* original) {
  const servir::DireccionSocket remoto = canonica(de);
  auto estado = comparte_->estado();
  const topes::Ip ip{remoto.ip.v6, remoto.ip.octetos};
  const auto& topes = estado->comun->topes;
  const bool confiable = reenviar::es_confiable(remoto.ip, estado->config.trusted_proxies);
  if (!confiable && topes->castigada(ip)) return rechazar(de, hd);
  auto cupo = topes::Topes::conectar(topes, ip, estado->config.limits.max_conns_per_ip);
  if (!cupo) {
    if (!confiable) servir::chocar(*estado, remoto.ip);
    return rechazar(de, hd);
  }
  Nueva n{shared_from_this(), local_,   de,       local_d_,         remoto,           &hd,
          original,           std::move(*cupo), std::move(estado), comparte_, tls_, huellas_,
          transporte_,        socket_.get_executor()};
  auto c = Conexion::crear(std::move(n));
  if (!c) return;
  vivas_[c.get()] = c;
  medio_abiertas_.insert(c.get());
  // The Initial first: the connection's task may start writing at once, and has nothing to
  // write before it.
  c->recibir(d, de);
  leida(c);
  asio::co_spawn(socket_.get_executor(), c->correr(), asio::detached);
}

void Punto::datagrama(std::span<const uint8_t> d, const Dir& de) {
  ngtcp2_version_cid vc;
  const int r = ngtcp2_pkt_decode_version_cid(&vc, d.data(), d.size(), kLargoCid);
  if (r == NGTCP2_ERR_VERSION_NEGOTIATION) {
    uint8_t buf[256];
    uint8_t azar = 0;
    gnutls_rnd(GNUTLS_RND_NONCE, &azar, 1);
    const uint32_t versiones[] = {NGTCP2_PROTO_VER_V1};
    const auto n = ngtcp2_pkt_write_version_negotiation(buf, sizeof buf, azar, vc.scid, vc.scidlen, vc.dcid,
                                                        vc.dcidlen, versiones, std::size(versiones));
    if (n > 0) enviar(de, {buf, static_cast<size_t>(n)}, 0);
    return;
  }
  if (r != 0) return;
  if (auto it = rutas_.find(clave({vc.dcid, vc.dcidlen})); it != rutas_.end()) {
    if (auto v = vivas_.find(it->second); v != vivas_.end()) {
      auto c = v->second;  // held: it may end while reading
      c->recibir(d, de);
      leida(c);
    }
    return;
  }
  if (parando_) return;
  if (!(d[0] & 0x80)) {
    // A short-header packet of a connection we no longer know: tell the peer at once, with a
    // reset shorter than what it sent so that two endpoints cannot loop.
    if (d.size() < 43) return;
    uint8_t ficha[NGTCP2_STATELESS_RESET_TOKENLEN];
    ficha_reinicio({vc.dcid, vc.dcidlen}, ficha);
    uint8_t azar[1500];
    const size_t largo_azar = std::min(d.size(), sizeof azar) - 1 - 1 - NGTCP2_STATELESS_RESET_TOKENLEN;
    gnutls_rnd(GNUTLS_RND_NONCE, azar, largo_azar);
    uint8_t buf[1500];
    const auto n = ngtcp2_pkt_write_stateless_reset(buf, sizeof buf, ficha, azar, largo_azar);
    if (n > 0) enviar(de, {buf, static_cast<size_t>(n)}, 0);
    return;
  }
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, d.data(), d.size()) != 0) return;
  ngtcp2_cid original;
  const bool probada = hd.type == NGTCP2_PKT_INITIAL && hd.token.len > 0 &&
                       hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY;
  if (probada && ngtcp2_crypto_verify_retry_token(&original, hd.token.base, hd.token.len, secreto_, sizeof secreto_,
                                                  hd.version, reinterpret_cast<const ngtcp2_sockaddr*>(&de.sa),
                                                  de.largo, &hd.dcid, kVidaFicha, ahora_ns()) != 0)
    return rechazar(de, hd, NGTCP2_INVALID_TOKEN);
  if (!probada && medio_abiertas_.size() >= kSinPrueba) return reintentar(de, hd);
  if (medio_abiertas_.size() >= kMedioAbiertas) return;
  aceptar(d, de, hd, probada ? &original : nullptr);
}

asio::awaitable<void> Punto::correr() {
  auto yo = shared_from_this();
  boost::system::error_code e;
  while (!parando_) {
    co_await socket_.async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, e));
    if (parando_) break;
    if (e) continue;
    for (size_t leidos = 0; leidos < kPorVuelta && !parando_;) {
      const size_t n = recepcion_.leer(socket_.native_handle());
      {
        // A browser's requests come many to a read: one look at a file serves them all.
        disco::Turno turno;
        for (size_t i = 0; i < n && !parando_; ++i) {
          const auto d = recepcion_.datagrama(i);
          const Dir& de = recepcion_.origen(i);
          espia_.recibido(cruda(de), d, d.size());
          datagrama(d, de);
        }
        // Each connection the read fed answers what came whole and writes now, once for all its
        // datagrams, before this task waits on the socket again.
        for (auto& c : leidas_) c->tras_lectura();
        leidas_.clear();
      }
      leidos += n;
      if (n < kPorLectura) break;  // the socket is empty
    }
  }

  // Stop: every connection closed at once, then at most the drain time for them to go.
  vacio_ = std::make_shared<servir::Senal>(socket_.get_executor());
  std::vector<std::shared_ptr<Conexion>> todas;
  for (auto& [p, c] : vivas_) todas.push_back(c);
  for (auto& c : todas) c->cerrar_por_apagado();
  const auto espera = std::min<uint64_t>(comparte_->estado()->config.limits.drain_timeout, uint64_t{1} << 30);
  const auto limite = Reloj::now() + std::chrono::seconds(espera);
  while (!vivas_.empty() && Reloj::now() < limite) co_await vacio_->esperar(limite);
  rutas_.clear();
  vivas_.clear();
  socket_.close(e);
}

udp::endpoint punto_de(const servir::DireccionSocket& d) {
  if (!d.ip.v6) {
    asio::ip::address_v4::bytes_type b{d.ip.octetos[0], d.ip.octetos[1], d.ip.octetos[2], d.ip.octetos[3]};
    return {asio::ip::address_v4(b), d.puerto};
  }
  asio::ip::address_v6::bytes_type b;
  std::copy(d.ip.octetos.begin(), d.ip.octetos.end(), b.begin());
  return {asio::ip::address_v6(b), d.puerto};
}

}  // namespace

base::Resultado<escucha::Oyente, std::string> atender_quic(asio::io_context& bucle, const servir::DireccionSocket& local,
                                                          std::shared_ptr<const escucha::ConfigQuic> tls,
                                                          std::shared_ptr<escucha::Comparte> comparte) {
  const std::string nombre = "escucha " + local.texto();
  if (!tls) return base::fallo(nombre + ": http3 sin TLS");
  if (!tls->credenciales || !tls->prioridad) return base::fallo(nombre + ": QUIC: sin ajustes TLS 1.3");
  udp::socket socket(bucle);
  const auto p = punto_de(local);
  boost::system::error_code e;
  socket.open(p.protocol(), e);
  if (!e) socket.set_option(udp::socket::reuse_address(true), e);
  if (!e) socket.bind(p, e);
  if (e) return base::fallo(nombre + " (UDP): " + e.message());
  // Room for bursts both ways: a fast download sends many packets per wake-up.
  socket.set_option(asio::socket_base::send_buffer_size(4 << 20), e);
  socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), e);
  auto punto = std::make_shared<Punto>(std::move(socket), local, std::move(tls), std::move(comparte));

  auto fin = std::make_shared<std::promise<void>>();
  escucha::Oyente o{fin->get_future(), {}};
  auto hebra = bucle.get_executor();
  o.parar_oyente = [hebra, punto] { asio::post(hebra, [punto] { punto->parar(); }); };
  asio::co_spawn(hebra, punto->correr(), [fin](std::exception_ptr) { fin->set_value(); });
  return o;
}

}  // namespace keldo_red::quic
