#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <thread>

#include "ja4/hola_prueba.hpp"
#include "keldo_red/tls.hpp"
#include "servidor_prueba.hpp"
#include "tls/config_quic.hpp"
#include "tls/pares_prueba.hpp"

namespace {

using namespace prueba;
using base::prueba::CarpetaTemporal;
namespace fs = std::filesystem;

// 8 MiB in which every 4-byte word tells its own position: bytes lost, doubled or reordered
// anywhere show.
const std::string& grande() {
  static const std::string g = [] {
    std::string s(8u << 20, '\0');
    for (uint32_t i = 0; i < s.size() / 4; ++i) std::memcpy(&s[4 * i], &i, 4);
    return s;
  }();
  return g;
}

// Answers /grande with `grande()`, anything else with what the handshake taught:
// "{ja4} {alpn} {sni}".
void facts(servir::Solicitud p, std::shared_ptr<const servir::Conexion> c, std::shared_ptr<const estado::Estado>,
           servir::Listo r) {
  servir::Respuesta res;
  if (p.destino == "/grande") {
    res.cuerpo = cuerpo::texto(grande());
    return r(std::move(res));
  }
  const auto& t = c->tls;
  res.cuerpo = cuerpo::texto(
      !t ? "claro" : t->ja4.value_or("-") + " " + t->protocolo.value_or("-") + " " + t->nombre.value_or("-"));
  r(std::move(res));
}

keldo_core::modelo::Sitio interno(std::vector<std::string> nombres) {
  keldo_core::modelo::Sitio s;
  s.names = std::move(nombres);
  s.tls.tipo = keldo_core::modelo::TlsSitio::Tipo::Internal;
  return s;
}

class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    auto abierto = tls::Certificados::abrir(dir_.ruta());
    ASSERT_TRUE(abierto);
    certificados_ = *abierto;
    config_.listen.push_back({"127.0.0.1:0", true, false, false});
    config_.sites.push_back(interno({"shop.site.example", "127.0.0.1"}));
    auto s = Servidor::arrancar(config_, estado::Comun::nuevo(2), tls::fabrica(certificados_), Ajustes{2, facts});
    ASSERT_TRUE(s);
    servidor_ = *s;
    puerto_ = std::to_string(servidor_->direcciones().at(0).puerto);
    ca_ = (dir_ / "tls" / "ca-interna" / "ca.pem").string();
  }
  std::string curl(const std::string& opciones) {
    return correr("curl -s --max-time 10 --cacert " + ca_ + " --resolve shop.site.example:" + puerto_ + ":127.0.0.1 " +
                  opciones + " https://shop.site.example:" + puerto_ + "/");
  }
  std::string s_client(const std::string& opciones) {
    return correr("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + puerto_ + " " + opciones);
  }

  CarpetaTemporal dir_;
  std::shared_ptr<tls::Certificados> certificados_;
  keldo_core::modelo::Config config_;
  std::shared_ptr<Servidor> servidor_;
  std::string puerto_, ca_;
};

TEST_F(Tls, CurlGetsHttp2ByAlpnAndHttp11WhenAsked) {
  const auto h2 = curl("-i");
  EXPECT_EQ(h2.rfind("HTTP/2 200", 0), 0u) << h2;
  EXPECT_NE(h2.find(" h2 shop.site.example"), std::string::npos) << h2;
  EXPECT_NE(h2.find("\r\n\r\nt13d"), std::string::npos) << h2;
  const auto h1 = curl("-i --http1.1");
  EXPECT_EQ(h1.rfind("HTTP/1.1 200", 0), 0u) << h1;
  EXPECT_NE(h1.find(" http/1.1 shop.site.example"), std::string::npos) << h1;
}

// Slow readers fill the socket in the middle of records, so writes stop and resume there.
TEST_F(Tls, LargeBodiesArriveWholeToSlowReadersOverBothVersions) {
  CarpetaTemporal d;
  const auto ruta = (d / "g").string();
  base::prueba::escribir(ruta, grande());
  const auto suma = correr("sha256sum < " + ruta);
  for (const std::string version : {"--http1.1", "--http2"}) {
    const auto salida = (d / "s").string();
    correr("curl -s --max-time 60 --limit-rate 6M " + version + " --cacert " + ca_ + " --resolve shop.site.example:" +
           puerto_ + ":127.0.0.1 -o " + salida + " https://shop.site.example:" + puerto_ + "/grande");
    EXPECT_EQ(correr("sha256sum < " + salida), suma) << version;
  }
}

TEST_F(Tls, OpensslClientsSeeServerPreferenceAVerifiableChainAndTheirVersion) {
  const auto salida = s_client("-servername shop.site.example -alpn http/1.1,h2 -showcerts -CAfile " + ca_);
  EXPECT_NE(salida.find("ALPN protocol: h2"), std::string::npos) << salida;
  EXPECT_NE(salida.find("Verify return code: 0 (ok)"), std::string::npos) << salida;
  // The IP address entry verifies against the authority too.
  const auto ip = s_client("-servername 127.0.0.1 -verify_ip 127.0.0.1 -verify_return_error -CAfile " + ca_);
  EXPECT_NE(ip.find("Verify return code: 0 (ok)"), std::string::npos) << ip;

  const auto sin_nombre = s_client("-noservername");
  EXPECT_NE(sin_nombre.find("no peer certificate available"), std::string::npos) << sin_nombre;

  const auto doce =
      correr("curl -s --max-time 10 --tlsv1.2 --tls-max 1.2 --cacert " + ca_ +
             " --resolve shop.site.example:" + puerto_ + ":127.0.0.1 https://shop.site.example:" + puerto_ + "/");
  EXPECT_EQ(doce.rfind("t12d", 0), 0u) << doce;
}

TEST_F(Tls, AValidationHandshakeSearchesOnlyChallenges) {
  // An installed certificate exists for the name, but no challenge: the handshake fails.
  const auto sin = s_client("-servername shop.site.example -alpn acme-tls/1");
  EXPECT_EQ(sin.find("BEGIN CERTIFICATE"), std::string::npos) << sin;
  const auto par = autofirmado("shop.site.example");
  auto reto = tls::leer_pem(base::vista(par.cert), base::vista(par.clave));
  ASSERT_TRUE(reto);
  certificados_->poner_desafio("shop.site.example", reto->clave);
  const auto con = s_client("-servername shop.site.example -alpn acme-tls/1 -showcerts");
  EXPECT_NE(con.find("ALPN protocol: acme-tls/1"), std::string::npos) << con;
  EXPECT_NE(con.find("CN = shop.site.example"), std::string::npos) << con;
  EXPECT_EQ(con.find("keldo CA interna"), std::string::npos) << con;  // the challenge, not the site's
}

TEST_F(Tls, ShortAndOddFirstRecords) {
  {  // 3 bytes and a close: no handshake, nothing answered
    Cliente c(static_cast<uint16_t>(std::stoi(puerto_)));
    c.enviar(std::string("\x16\x03\x01", 3));
    ::shutdown(c.fd(), SHUT_WR);
    EXPECT_EQ(c.hasta_cierre(std::chrono::milliseconds(3000)), "");
  }
  {  // plain HTTP on the TLS port: refused by the TLS library, never answered in HTTP
    Cliente c(static_cast<uint16_t>(std::stoi(puerto_)));
    c.enviar("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto r = c.hasta_cierre(std::chrono::milliseconds(3000));
    EXPECT_EQ(r.find("HTTP/"), std::string::npos) << r;
    EXPECT_TRUE(c.cerrado());
  }
  // A record announcing 20000 bytes is not read ahead; the TLS library gets the 5 bytes and refuses.
  {
    Cliente c(static_cast<uint16_t>(std::stoi(puerto_)));
    std::string registro("\x16\x03\x01\x4e\x20", 5);
    registro += std::string(20000, '\0');
    c.enviar(registro);
    c.hasta_cierre(std::chrono::milliseconds(3000));
    EXPECT_TRUE(c.cerrado());
  }
}

// The head time-out bounds the read-ahead and the handshake: a client that says nothing, stops
// inside its first record, or stops after a hello the server answered, is closed by then.
TEST_F(Tls, AClientStuckBeforeOrInTheHandshakeIsClosedAfterTheHeaderTimeout) {
  config_.limits.header_timeout = 0;  // counts as one second
  auto s = Servidor::arrancar(config_, estado::Comun::nuevo(1), tls::fabrica(certificados_), Ajustes{1, facts});
  ASSERT_TRUE(s);
  const auto puerto = (*s)->direcciones().at(0).puerto;
  // An empty key share: the server asks for another hello, and waits.
  const auto hola = HolaPrueba{.suites = {0x1301}}
                        .sni("shop.site.example")
                        .versiones({0x0304})
                        .firmas({0x0403})
                        .extension(10, std::string("\x00\x02\x00\x1d", 4))
                        .extension(51, std::string("\x00\x00", 2))
                        .mensaje();
  std::string registro("\x16\x03\x01", 3);
  registro += static_cast<char>(hola.size() >> 8);
  registro += static_cast<char>(hola.size());
  registro.append(hola.begin(), hola.end());
  for (const auto& envio : {std::string(), std::string("\x16\x03\x01\x02", 4), registro}) {
    Cliente c(puerto);
    c.enviar(envio);
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = c.hasta_cierre(std::chrono::milliseconds(8000));
    const auto t = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(c.cerrado()) << envio.size();
    EXPECT_EQ(r.empty(), envio != registro) << envio.size();
    EXPECT_GT(t, std::chrono::milliseconds(700)) << envio.size() << " " << ::testing::PrintToString(r);
    EXPECT_LT(t, std::chrono::milliseconds(5000)) << envio.size();
  }
}

// A hello longer than the client's records arrives in pieces: there is no fingerprint, and the
// certificate is chosen from the whole hello all the same.
TEST_F(Tls, AHelloSplitOverRecordsGetsItsCertificate) {
  const std::string largo(250, 'x');
  const auto salida = correr(
      "printf 'GET / HTTP/1.1\r\nHost: shop.site.example\r\nConnection: close\r\n\r\n' | "
      "timeout 10 openssl s_client -ign_eof -connect 127.0.0.1:" +
      puerto_ + " -servername shop.site.example -max_send_frag 512 -alpn " + largo + "a," + largo + "b,http/1.1 -CAfile " +
      ca_);
  EXPECT_NE(salida.find("Verify return code: 0 (ok)"), std::string::npos) << salida;
  EXPECT_NE(salida.find("\r\n\r\n- http/1.1 shop.site.example"), std::string::npos) << salida;
}

TEST_F(Tls, ACertificateInstalledWhileServingServesTheNextHandshake) {
  const auto par = autofirmado("nuevo.example");
  ASSERT_TRUE(certificados_->instalar("nuevo.example", base::vista(par.cert), base::vista(par.clave), "acme"));
  const auto salida = s_client("-servername nuevo.example");
  EXPECT_NE(salida.find("CN = nuevo.example"), std::string::npos) << salida;
}

// A name already served has its settings made: a pair replaced under it still serves the next
// handshake, not the one the earlier handshakes were given.
TEST_F(Tls, AReplacedCertificateServesTheNextHandshake) {
  const auto antes = s_client("-servername shop.site.example");
  EXPECT_NE(antes.find("keldo CA interna"), std::string::npos) << antes;
  const auto par = autofirmado("shop.site.example");
  ASSERT_TRUE(certificados_->instalar("shop.site.example", base::vista(par.cert), base::vista(par.clave), "acme"));
  const auto despues = s_client("-servername shop.site.example");
  EXPECT_EQ(despues.find("keldo CA interna"), std::string::npos) << despues;
  EXPECT_NE(despues.find("CN = shop.site.example"), std::string::npos) << despues;
}

TEST_F(Tls, SessionsResumeByTicketOnBothVersions) {
  for (const std::string version : {"-tls1_3", "-tls1_2"}) {
    const auto sesion = (dir_ / ("sesion" + version)).string();
    // The client keeps reading until the answer's close, so the tickets that follow the
    // handshake have come by then.
    const auto pedir = [&](const std::string& opciones) {
      return correr("printf 'GET / HTTP/1.1\r\nHost: shop.site.example\r\nConnection: close\r\n\r\n' | "
                    "timeout 10 openssl s_client -ign_eof -connect 127.0.0.1:" +
                    puerto_ + " -servername shop.site.example " + version + " " + opciones);
    };
    const auto primera = pedir("-sess_out " + sesion);
    EXPECT_NE(primera.find("\nNew, "), std::string::npos) << version << primera;
    const auto segunda = pedir("-sess_in " + sesion);
    EXPECT_NE(segunda.find("\nReused, "), std::string::npos) << version << segunda;
  }
}

TEST_F(Tls, AFailedReloadKeepsServing) {
  auto nueva = config_;
  keldo_core::modelo::Sitio s;
  s.names = {"roto.example"};
  s.tls = keldo_core::modelo::TlsSitio::archivos((dir_ / "no.pem").string(), (dir_ / "no.key").string());
  nueva.sites.push_back(s);
  auto r = servidor_->recargar(nueva);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().at(0).rfind("sitio roto.example: no se pueden leer ", 0), 0u) << r.error().at(0);
  EXPECT_EQ(servidor_->estado()->version, 1u);
  EXPECT_EQ(curl("").rfind("t13d", 0), 0u);
}

TEST_F(Tls, ManyHandshakesWhileACertificateIsReplaced) {
  std::atomic<bool> fin{false};
  std::thread instalador([&] {
    for (int i = 0; !fin && i < 200; ++i) {
      const auto par = autofirmado("shop.site.example");
      (void)certificados_->instalar("shop.site.example", base::vista(par.cert), base::vista(par.clave), "acme");
    }
  });
  const auto salida =
      correr("seq 1 100 | xargs -P 16 -I{} curl -sk --max-time 10 --resolve shop.site.example:" + puerto_ +
             ":127.0.0.1 -o /dev/null -w '%{http_code}\\n' https://shop.site.example:" + puerto_ + "/");
  fin = true;
  instalador.join();
  EXPECT_EQ(std::count(salida.begin(), salida.end(), '\n'), 100);
  EXPECT_EQ(salida.find("000"), std::string::npos) << salida;
}

// A GnuTLS client on a connection of its own. With `retener`, what it writes waits until its next
// read or `soltar`: the handshake's last flight then leaves in one segment with what follows it.
class ClienteTls {
 public:
  ClienteTls(uint16_t puerto, bool retener, const char* alpn = nullptr) : c_(puerto), retener_(retener) {
    timeval tope{10, 0};
    ::setsockopt(c_.fd(), SOL_SOCKET, SO_RCVTIMEO, &tope, sizeof tope);
    gnutls_init(&s_, GNUTLS_CLIENT);
    gnutls_certificate_allocate_credentials(&cred_);
    gnutls_credentials_set(s_, GNUTLS_CRD_CERTIFICATE, cred_);
    gnutls_priority_set_direct(s_, "NORMAL", nullptr);
    gnutls_server_name_set(s_, GNUTLS_NAME_DNS, "shop.site.example", 17);
    if (alpn) {
      const gnutls_datum_t protocolo{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn)),
                                     static_cast<unsigned>(std::strlen(alpn))};
      gnutls_alpn_set_protocols(s_, &protocolo, 1, 0);
    }
    gnutls_transport_set_ptr(s_, this);
    gnutls_transport_set_push_function(s_, [](gnutls_transport_ptr_t yo, const void* d, size_t n) -> ssize_t {
      auto& c = *static_cast<ClienteTls*>(yo);
      if (!c.retener_) return ::send(c.c_.fd(), d, n, MSG_NOSIGNAL);
      c.retenido_.append(static_cast<const char*>(d), n);
      return static_cast<ssize_t>(n);
    });
    gnutls_transport_set_pull_function(s_, [](gnutls_transport_ptr_t yo, void* d, size_t n) -> ssize_t {
      auto& c = *static_cast<ClienteTls*>(yo);
      c.soltar();
      return ::recv(c.c_.fd(), d, n, 0);
    });
  }
  ~ClienteTls() {
    gnutls_deinit(s_);
    gnutls_certificate_free_credentials(cred_);
  }
  ClienteTls(const ClienteTls&) = delete;

  // The handshake's result: 0 when done.
  int saludar() {
    if (!c_.conectado()) return GNUTLS_E_PUSH_ERROR;
    int e;
    do e = gnutls_handshake(s_);
    while (e < 0 && !gnutls_error_is_fatal(e));
    return e;
  }
  bool enviar(std::string_view texto) {
    return gnutls_record_send(s_, texto.data(), texto.size()) == static_cast<ssize_t>(texto.size());
  }
  // Bytes written as they are, outside any record of the session.
  void enviar_crudo(std::string_view bytes) { retenido_.append(bytes); }
  void soltar() {
    if (!retenido_.empty()) (void)!::send(c_.fd(), retenido_.data(), retenido_.size(), MSG_NOSIGNAL);
    retenido_.clear();
  }
  // What arrives until the stream ends or `basta` says so, and how it ended: 0 for a close_notify
  // alert, else the GnuTLS error (a silent server's is the receive time-out's).
  std::pair<std::string, ssize_t> hasta_fin(const std::function<bool(std::string_view)>& basta = nullptr) {
    soltar();
    std::string recibido;
    char b[4096];
    ssize_t n = 0;
    // A ticket after the handshake reads as "again".
    for (int vueltas = 0; vueltas < 8; ++vueltas) {
      while ((n = gnutls_record_recv(s_, b, sizeof b)) > 0) {
        recibido.append(b, static_cast<std::size_t>(n));
        if (basta && basta(recibido)) return {recibido, n};
      }
      if (n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) break;
    }
    return {recibido, n};
  }
  gnutls_alert_description_t alerta() const { return gnutls_alert_get(s_); }

 private:
  Cliente c_;
  bool retener_;
  std::string retenido_;
  gnutls_session_t s_;
  gnutls_certificate_credentials_t cred_;
};

// A body the close delimits is known whole only by the close_notify alert before the TCP end:
// a connection the server ends after its answer (HTTP/1.0, or a refusal) ends with one.
TEST_F(Tls, TheServerEndsItsConnectionsWithCloseNotify) {
  for (const std::string pedido : {"GET / HTTP/1.0\r\nHost: shop.site.example\r\n\r\n",
                                   "GET / HTTP/1.1\r\nHost: shop.site.example\r\nConnection: close\r\n\r\n",
                                   "GET / HTTP/1.1\r\nHost: shop.site.example\r\nContent-Length: x\r\n\r\n"}) {
    ClienteTls t(static_cast<uint16_t>(std::stoi(puerto_)), /*retener=*/false);
    const int e = t.saludar();
    ASSERT_EQ(e, 0) << gnutls_strerror(e);
    ASSERT_TRUE(t.enviar(pedido));
    const auto [recibido, n] = t.hasta_fin();
    // 0 is the alert; an end without it is GNUTLS_E_PREMATURE_TERMINATION.
    EXPECT_EQ(n, 0) << gnutls_strerror(static_cast<int>(n)) << " after " << pedido;
    EXPECT_TRUE(recibido.starts_with("HTTP/1.1 ")) << recibido;
  }
}

// An HTTP/2 frame.
std::string marco(uint8_t tipo, uint8_t banderas, uint32_t corriente, std::string_view carga) {
  std::string m;
  for (int corrimiento : {16, 8, 0}) m += static_cast<char>(carga.size() >> corrimiento & 0xff);
  m += static_cast<char>(tipo);
  m += static_cast<char>(banderas);
  for (int corrimiento : {24, 16, 8, 0}) m += static_cast<char>(corriente >> corrimiento & 0xff);
  return m.append(carga);
}

// The first header block byte of the HEADERS frame on stream 1 among the frames in `bytes`, or -1.
int primer_byte_de_cabeceras(std::string_view bytes) {
  while (bytes.size() >= 9) {
    const auto u = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const std::size_t largo = std::size_t{u(0)} << 16 | std::size_t{u(1)} << 8 | u(2);
    if (bytes.size() < 9 + largo) break;
    if (u(3) == 0x1 && (u(5) & 0x7f) == 0 && u(6) == 0 && u(7) == 0 && u(8) == 1 && largo > 0) return u(9);
    bytes.remove_prefix(9 + largo);
  }
  return -1;
}

// What reaches the server in the segment that ends the handshake is read with it: a request is
// answered over either version; a forged record ends the connection with the library's alert
// and no answer.
TEST_F(Tls, WhatComesWithTheHandshakesLastFlight) {
  const auto puerto = static_cast<uint16_t>(std::stoi(puerto_));
  {
    ClienteTls t(puerto, /*retener=*/true, "h2");
    const int e = t.saludar();
    ASSERT_EQ(e, 0) << gnutls_strerror(e);
    // GET https://shop.site.example/ from the static table, the authority as a literal.
    std::string bloque = "\x82\x87\x84\x41";
    bloque += static_cast<char>(17);
    bloque += "shop.site.example";
    ASSERT_TRUE(t.enviar("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + marco(0x4, 0, 0, "") + marco(0x1, 0x5, 1, bloque)));
    const auto [recibido, n] = t.hasta_fin([](std::string_view r) { return primer_byte_de_cabeceras(r) >= 0; });
    EXPECT_EQ(primer_byte_de_cabeceras(recibido), 0x88) << gnutls_strerror(static_cast<int>(n));  // :status 200
  }
  {
    ClienteTls t(puerto, /*retener=*/true);
    const int e = t.saludar();
    ASSERT_EQ(e, 0) << gnutls_strerror(e);
    ASSERT_TRUE(t.enviar("GET / HTTP/1.1\r\nHost: shop.site.example\r\nConnection: close\r\n\r\n"));
    const auto [recibido, n] = t.hasta_fin();
    EXPECT_EQ(n, 0) << gnutls_strerror(static_cast<int>(n));
    EXPECT_TRUE(recibido.starts_with("HTTP/1.1 200")) << recibido;
  }
  {
    ClienteTls t(puerto, /*retener=*/true);
    const int e = t.saludar();
    ASSERT_EQ(e, 0) << gnutls_strerror(e);
    t.enviar_crudo(std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x'));
    const auto [recibido, n] = t.hasta_fin();
    EXPECT_EQ(recibido, "");
    EXPECT_EQ(n, GNUTLS_E_FATAL_ALERT_RECEIVED) << gnutls_strerror(static_cast<int>(n));
    EXPECT_EQ(t.alerta(), GNUTLS_A_BAD_RECORD_MAC);
  }
}

// The QUIC settings over an in-process GnuTLS handshake on a socket pair (TLS records in place
// of QUIC packets: the certificate choice, versions and ALPN are what is checked).
struct ResultadoGnutls {
  int servidor = 0, cliente = 0;
  std::string alpn;
};
ResultadoGnutls mano_gnutls(const escucha::ConfigQuic& q, const char* prioridad, const char* alpn) {
  int par[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, par);
  ResultadoGnutls r;
  std::thread cliente([&] {
    gnutls_session_t s;
    gnutls_init(&s, GNUTLS_CLIENT);
    gnutls_certificate_credentials_t cred;
    gnutls_certificate_allocate_credentials(&cred);
    gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred);
    gnutls_priority_set_direct(s, prioridad, nullptr);
    gnutls_server_name_set(s, GNUTLS_NAME_DNS, "shop.site.example", 17);
    gnutls_datum_t p{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn)), static_cast<unsigned>(strlen(alpn))};
    gnutls_alpn_set_protocols(s, &p, 1, 0);
    gnutls_transport_set_int(s, par[1]);
    gnutls_handshake_set_timeout(s, 5000);
    int e;
    do e = gnutls_handshake(s);
    while (e < 0 && !gnutls_error_is_fatal(e));
    r.cliente = e;
    ::shutdown(par[1], SHUT_RDWR);
    gnutls_deinit(s);
    gnutls_certificate_free_credentials(cred);
  });
  gnutls_session_t s;
  gnutls_init(&s, GNUTLS_SERVER);
  EXPECT_EQ(q.preparar(s), 0);
  gnutls_transport_set_int(s, par[0]);
  gnutls_handshake_set_timeout(s, 5000);
  int e;
  do e = gnutls_handshake(s);
  while (e < 0 && !gnutls_error_is_fatal(e));
  r.servidor = e;
  gnutls_datum_t elegido{};
  if (e == 0 && gnutls_alpn_get_selected_protocol(s, &elegido) == 0)
    r.alpn.assign(reinterpret_cast<char*>(elegido.data), elegido.size);
  ::shutdown(par[0], SHUT_RDWR);
  cliente.join();
  gnutls_deinit(s);
  ::close(par[0]);
  ::close(par[1]);
  return r;
}

TEST_F(Tls, QuicSettingsOfferOnlyH3OverTls13) {
  const auto q = certificados_->configuracion_quic();
  auto h3 = mano_gnutls(*q, "NORMAL", "h3");
  EXPECT_EQ(h3.servidor, 0) << gnutls_strerror(h3.servidor);
  EXPECT_EQ(h3.alpn, "h3");
  EXPECT_LT(mano_gnutls(*q, "NORMAL:-VERS-ALL:+VERS-TLS1.2", "h3").servidor, 0);
  EXPECT_LT(mano_gnutls(*q, "NORMAL", "acme-tls/1").servidor, 0);
  EXPECT_TRUE(certificados_->aceptador()->quic());
}

}  // namespace
