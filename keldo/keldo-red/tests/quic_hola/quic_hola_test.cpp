// Client Initials read for JA4, against RFC 9001's vectors and Initials sealed by
// python3-cryptography (fixtures/quic_hola/sellar.py) around real and hand-built ClientHellos.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "ja4/hola_prueba.hpp"
#include "keldo_red/ja4.hpp"
#include "quic_hola/inicial_prueba.hpp"
#include "quic_hola/quic_hola.hpp"

namespace {

using namespace keldo_red::quic_hola;
using prueba::HolaPrueba;
using prueba::crypto;
using prueba::sellar;

std::string hex(const base::Bytes& b) { return base::hex(b); }
// The parsed result is dereferenced unchecked, so callers pass only well-formed hex.
base::Bytes bytes(std::string_view h) { return *base::desde_hex(h); }

// The address stays fixed and only the port varies, so two peers in these tests differ by port
// alone.
Direccion par(uint16_t puerto = 4433) { return *Direccion::leer("192.0.2.7:" + std::to_string(puerto)); }

// The 1500 zero bytes of extension 21 push the message past 1300 bytes, so it can be cut at 1200
// into two pieces that both hold data.
base::Bytes hola_grande() {
  return HolaPrueba{.suites = {0x1301, 0x1302}}
      .sni("a.example")
      .alpn({"h3"})
      .versiones({0x0304})
      .extension(21, std::string(1500, '\0'))
      .mensaje();
}

// The first TLS record `openssl s_client` sends, as the message inside it.
base::Bytes hola_de_openssl() {
  const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(l, reinterpret_cast<sockaddr*>(&a), n);
  ::listen(l, 1);
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &n);
  // The socket already listens when this thread starts, so the client's connect waits in the
  // backlog even if it comes before accept4. The port is copied into the lambda, which leaves the
  // thread no reference to this frame.
  std::thread cliente([p = ntohs(a.sin_port)] {
    base::prueba::ejecutar("timeout 5 openssl s_client -connect 127.0.0.1:" + std::to_string(p) +
                           " -servername a.example -alpn h3 -tls1_3 </dev/null >/dev/null 2>&1");
  });
  const int c = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  base::Bytes registro;
  uint8_t b[4096];
  // The record header takes five bytes, with the body length big-endian in bytes 3 and 4, so
  // reading goes on until header and body are both in. A length of 01 2c means 300 bytes of body
  // and 305 in all. The size test comes first because those two bytes cannot be read before they
  // arrive.
  while (registro.size() < 5 || registro.size() < 5 + (size_t{registro[3]} << 8 | registro[4])) {
    const ssize_t k = ::read(c, b, sizeof b);
    if (k <= 0) break;
    registro.insert(registro.end(), b, b + k);
  }
  ::close(c);
  ::close(l);
  // Both sockets are closed before this join, so the client sees its connection end and the join
  // need not wait out the five-second timeout.
  cliente.join();
  if (registro.size() < 5) return {};
  return base::Bytes(registro.begin() + 5, registro.begin() + 5 + (size_t{registro[3]} << 8 | registro[4]));
}

// Every datagram the tests read, sealed in one run.
struct Sellados {
  // Both hellos are kept in the clear as the expected values. The large one is built by its
  // initializer, before the constructor body cuts it up.
  base::Bytes hola_openssl, hola = hola_grande();
  base::Bytes openssl, primero, segundo, entero, v2, cero_rtt_antes, otro_dcid, grande, chico;
  std::vector<base::Bytes> sin_terminar;  // 20000-byte pieces of a hello that claims 70000 bytes
  Sellados() {
    hola_openssl = hola_de_openssl();
    const base::Bytes a(hola.begin(), hola.begin() + 1200), b(hola.begin() + 1200, hola.end());
    base::Bytes trozo(20000, 0x42);
    // Type 1 and the three-byte length 0x011170, which is 70000. Only the copy sent at offset 0 is
    // read as a header; in the later pieces these four bytes are plain body.
    trozo[0] = 1;
    trozo[1] = 0x01;
    trozo[2] = 0x11;
    trozo[3] = 0x70;
    base::Bytes pieza(60000, 0x42);
    // The header claims 0x00ffff, or 65535 bytes of body, while the piece holds 60000 with its
    // header, so this hello never completes.
    pieza[0] = 1;
    pieza[1] = 0x00;
    pieza[2] = 0xff;
    pieza[3] = 0xff;
    auto d = sellar({
        {{.frames = crypto(0, hola_openssl), .relleno = 1000}},
        {{.frames = crypto(0, a)}},
        {{.frames = crypto(1200, b), .relleno = 100}},
        {{.frames = crypto(0, hola)}},
        {{.frames = crypto(0, hola), .version = 0x6b3343cf}},
        {{.frames = "01", .tipo = 1, .relleno = 50}, {.frames = crypto(0, hola)}},
        {{.dcid = "0011223344556677", .frames = crypto(0, hola)}},
        {{.frames = crypto(0, pieza)}},
        {{.frames = crypto(0, base::Bytes{1, 0, 0xff, 0xff})}},
        {{.frames = crypto(0, trozo)}},
        {{.frames = crypto(20000, trozo)}},
        {{.frames = crypto(40000, trozo)}},
        {{.frames = crypto(60000, trozo)}},
    });
    // A failed script yields no lines, and the datagrams then stay empty for the tests to fail on.
    // The count is nine named datagrams plus four unfinished pieces, assigned by position, so a
    // new entry in the list above must change the indexes too.
    if (d.size() != 13) return;
    openssl = d[0], primero = d[1], segundo = d[2], entero = d[3], v2 = d[4], cero_rtt_antes = d[5];
    otro_dcid = d[6], grande = d[7], chico = d[8];
    sin_terminar.assign(d.begin() + 9, d.end());
  }
};
const Sellados& sellados() {
  // Built on first use and shared by the tests, so openssl and the sealing script run once per
  // process.
  static const Sellados s;
  return s;
}

TEST(QuicHola, Rfc9001InitialKeys) {
  const auto k = claves_cliente(bytes("8394c8f03e515708"));
  ASSERT_TRUE(k);
  EXPECT_EQ(hex(base::Bytes(k->clave.begin(), k->clave.end())), "1f369613dd76d5467730efcbe3b1a22d");
  EXPECT_EQ(hex(base::Bytes(k->iv.begin(), k->iv.end())), "fa044b2f42a3fd3b46fb255c");
  EXPECT_EQ(hex(base::Bytes(k->hp.begin(), k->hp.end())), "9f50449e04a0e810283a1e9933adedd2");
  const auto m = mascara(k->hp, bytes("d1b1c98dd7689fb8ec11d242b123dc9b"));
  ASSERT_TRUE(m);
  EXPECT_EQ(hex(base::Bytes(m->begin(), m->begin() + 5)), "437b9aec36");
  // The first byte keeps its high four bits; the packet number 00000002 becomes 7b9aec34.
  EXPECT_EQ(0xc3 ^ ((*m)[0] & 0x0f), 0xc0);
  // The three zero bytes give back the mask itself, 7b 9a ec, and the last is 02 ^ 36 = 34.
  EXPECT_EQ(hex(base::Bytes{uint8_t(0 ^ (*m)[1]), uint8_t(0 ^ (*m)[2]), uint8_t(0 ^ (*m)[3]), uint8_t(2 ^ (*m)[4])}),
            "7b9aec34");
}

TEST(QuicHola, AnOpensslHelloSealedInAnInitialReadsBackWithTheTcpJa4) {
  const auto& s = sellados();
  // Guards against an empty hello when the openssl client could not run.
  ASSERT_GT(s.hola_openssl.size(), 100u);
  const auto leidos = initials(s.openssl);
  ASSERT_EQ(leidos.size(), 1u);
  EXPECT_EQ(hex(leidos[0].dcid), "8394c8f03e515708");
  ASSERT_EQ(leidos[0].crypto.size(), 1u);
  EXPECT_EQ(leidos[0].crypto[0].second, s.hola_openssl);

  Huellas h;
  h.observar(par(), s.openssl);
  const auto tcp = keldo_red::ja4::de_hola(s.hola_openssl, 't');
  ASSERT_TRUE(tcp);
  EXPECT_TRUE(tcp->starts_with("t13d")) << *tcp;
  // The two fingerprints differ only in the first letter, which names the transport, so the rest
  // must match what the same hello gives over TCP.
  EXPECT_EQ(h.tomar(par()), "q" + tcp->substr(1));
}

TEST(QuicHola, GatheringAcrossDatagrams) {
  const auto& s = sellados();
  ASSERT_GT(s.hola.size(), 1300u);
  const std::string huella = "q" + keldo_red::ja4::de_hola(s.hola, 't')->substr(1);
  struct Caso {
    const char* nombre;
    std::vector<base::Bytes> datagramas;
    bool huella;
    size_t pendientes_al_final;
  };
  const Caso casos[] = {
      {"one datagram", {s.entero}, true, 0},
      {"two datagrams", {s.primero, s.segundo}, true, 0},
      {"second piece first", {s.segundo, s.primero}, true, 0},
      {"only the second piece", {s.segundo}, false, 1},
      {"retransmitted first piece", {s.primero, s.primero, s.segundo}, true, 0},
      {"version 2", {s.v2}, false, 0},
      {"a new DCID drops the old pieces", {s.primero, s.otro_dcid}, true, 0},
  };
  for (const auto& c : casos) {
    Huellas h;
    for (const auto& d : c.datagramas) h.observar(par(), d);
    // Counted before the fingerprint is taken: a finished hello waiting for its connection is not
    // pending, so the complete cases expect 0 and the lone second piece expects 1.
    EXPECT_EQ(h.pendientes(), c.pendientes_al_final) << c.nombre;
    if (c.huella) {
      EXPECT_EQ(h.tomar(par()), huella) << c.nombre;
      EXPECT_EQ(h.tomar(par()), std::nullopt) << c.nombre << ": a fingerprint serves one connection";
    } else {
      EXPECT_EQ(h.tomar(par()), std::nullopt) << c.nombre;
    }
    EXPECT_EQ(h.tomar(par(9)), std::nullopt) << c.nombre << ": another port is another peer";
  }
}

TEST(QuicHola, ZeroRttCoalescedFirstIsSkipped) {
  // Clients put Initials first, so the endpoint's one-byte test passes such a datagram by;
  // the reader itself still finds the Initial behind the 0-RTT packet.
  const auto leidos = initials(sellados().cero_rtt_antes);
  ASSERT_EQ(leidos.size(), 1u);
  ASSERT_EQ(leidos[0].crypto.size(), 1u);
  EXPECT_EQ(leidos[0].crypto[0].second, sellados().hola);
}

TEST(QuicHola, APeerOverItsByteBudgetIsDropped) {
  const auto& s = sellados();
  Huellas h;
  // Three pieces make 60000 bytes, which one peer may still hold; the fourth would bring it to
  // 80000, and both the entry and its bytes must then be gone.
  for (int i = 0; i < 3; ++i) h.observar(par(), s.sin_terminar[i]);
  EXPECT_EQ(h.pendientes(), 1u);
  h.observar(par(), s.sin_terminar[3]);
  EXPECT_EQ(h.pendientes(), 0u);
  EXPECT_EQ(h.bytes_pendientes(), 0u);
}

TEST(QuicHola, SpoofedInitialsFromManyPortsStayWithinTheCaps) {
  const auto& s = sellados();
  Huellas h;
  for (uint16_t p = 1; p <= 400; ++p) h.observar(par(p), s.grande);
  EXPECT_LE(h.bytes_pendientes(), Huellas::kTotal);
  // The 400 peers offer 24,000,000 bytes. The lower bound requires the store to stay filled to
  // within one piece of its cap, so emptying it on overflow would fail here.
  EXPECT_GT(h.bytes_pendientes(), Huellas::kTotal - 60000);
  // These hellos are four-byte headers with no body, so they press on the number of entries rather
  // than on bytes.
  for (uint16_t p = 1000; p < 1000 + 5000; ++p) h.observar(par(p), s.chico);
  EXPECT_LE(h.pendientes(), Huellas::kEntradas);
  EXPECT_LE(h.bytes_pendientes(), Huellas::kTotal);
}

TEST(QuicHola, RefusedOrFailedConnectionsLeaveNothingBehind) {
  Huellas h;
  h.observar(par(), sellados().entero);
  // The hello was complete, so this must discard a finished fingerprint; otherwise a later
  // connection from the same address and port could take it.
  h.olvidar(par());
  EXPECT_EQ(h.tomar(par()), std::nullopt);
}

TEST(QuicHola, CryptoFramesAmongOthers) {
  // PADDING, PING, ACK with one range, ACK with ECN counts, CRYPTO, then a STREAM frame that ends the reading.
  const auto marcos = marcos_crypto(bytes("0000" "01" "02050001000203" "0305000000070809" "06400404" "0a0b0c0d" "080000"));
  ASSERT_EQ(marcos.size(), 1u);
  // The offset is written as 40 04, a two-byte varint whose top bits 01 give the width and leave
  // 4.
  EXPECT_EQ(marcos[0].first, 4u);
  EXPECT_EQ(hex(marcos[0].second), "0a0b0c0d");
  // The frame declares ten bytes of data and only two follow.
  EXPECT_TRUE(marcos_crypto(bytes("06000a0102")).empty()) << "a frame cut short";
  EXPECT_TRUE(marcos_crypto(bytes("020501ff")).empty()) << "more ranges than bytes";
}

TEST(QuicHola, RandomAndMutatedDatagramsDoNoHarm) {
  const auto& real = sellados().entero;
  std::mt19937 azar(7);
  Huellas h;
  for (int i = 0; i < 3000; ++i) {
    base::Bytes d;
    if (i % 2) {
      d = real;
      // The XOR value runs from 1 to 255, so each hit alters its byte.
      for (int k = 0; k < 1 + i % 5; ++k) d[azar() % d.size()] ^= static_cast<uint8_t>(1 + azar() % 255);
      if (i % 7 == 0) d.resize(azar() % d.size());
    } else {
      d.resize(azar() % 1500);
      for (auto& b : d) b = static_cast<uint8_t>(azar());
      // Sets the two top bits, the long header form and the fixed bit, so random bytes get past a
      // check of the first byte.
      if (!d.empty()) d[0] |= 0xc0;
    }
    (void)initials(d);
    (void)marcos_crypto(d);
    h.observar(par(static_cast<uint16_t>(i % 50)), d);
  }
  // The datagrams come from 50 ports, and a peer holds at most one entry.
  EXPECT_LE(h.pendientes(), 50u);
}

}  // namespace
