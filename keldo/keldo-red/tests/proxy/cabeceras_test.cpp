// Header treatment of forwarded requests and the distributor's order of trial.
#include <gtest/gtest.h>

#include <thread>

#include "keldo_red/reenviar.hpp"

namespace {

using keldo_core::modelo::Reparto;
using keldo_core::red::Ip;
using keldo_core::red::Red;
using keldo_red::servir::Cabeceras;
namespace reenviar = keldo_red::reenviar;

using Pares = std::vector<std::pair<std::string, std::string>>;

// Builds a header set from pairs, adding them in order, so that repeated names stay separate
// fields.
Cabeceras de(const Pares& pares) {
  Cabeceras c;
  for (const auto& [n, v] : pares) c.anadir(n, v);
  return c;
}

TEST(QuitarDeSalto, RemovesHopFieldsAndWhatConnectionNames) {
  struct Caso {
    std::string_view nombre;
    Pares entrada;
    // True when the request is being forwarded as a protocol upgrade.
    bool mejora;
    Pares salida;
  };
  // Connection is read as a comma-separated list. In "x y, , A" the first token has a space and
  // the second is empty, so only A is removed and the field called "x y" stays. A value with the
  // byte 0x80 is not read as a list at all, so B stays, though Connection itself still goes. In an
  // upgrade, Upgrade and Connection stay but TE is removed.
  for (const Caso& c : std::initializer_list<Caso>{
           {"connection names a field",
            {{"Connection", "close, X-Secret"}, {"X-Secret", "s"}, {"Accept", "*/*"}},
            false,
            {{"Accept", "*/*"}}},
           {"the nine names go",
            {{"Keep-Alive", "1"}, {"Proxy-Connection", "x"}, {"Proxy-Authenticate", "x"},
             {"Proxy-Authorization", "x"}, {"TE", "trailers"}, {"Trailer", "x"}, {"Transfer-Encoding", "chunked"},
             {"Upgrade", "websocket"}, {"Connection", "upgrade"}, {"Host", "h"}},
            false,
            {{"Host", "h"}}},
           {"an upgrade keeps connection and upgrade",
            {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}, {"TE", "x"}},
            true,
            {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}},
           {"Proxy never goes on (httpoxy)", {{"Proxy", "http://mal"}, {"A", "1"}}, false, {{"A", "1"}}},
           {"a token that is no field name removes nothing",
            {{"Connection", "x y, , A"}, {"A", "1"}, {"x y", "2"}},
            false,
            {{"x y", "2"}}},
           {"an unreadable connection value names nothing",
            {{"Connection", "B\x80"}, {"B", "1"}},
            false,
            {{"B", "1"}}},
       }) {
    Cabeceras h = de(c.entrada);
    reenviar::quitar_de_salto(h, c.mejora);
    // Comparing the pairs checks the order and spelling of the surviving fields too.
    EXPECT_EQ(h.pares(), c.salida) << c.nombre;
  }
}

TEST(JuntarCookies, JoinsSeveralAndLeavesOneAlone) {
  struct Caso {
    Pares entrada, salida;
  };
  // A lone cookie keeps even its outer spaces. In the last case the blank field adds no empty
  // piece, so "a=1" and "c=3" join with one "; ", and the joined field stands after "x" rather
  // than in the place of the first cookie.
  for (const Caso& c : std::initializer_list<Caso>{
           {{{"cookie", "a=1"}, {"cookie", "b=2"}}, {{"cookie", "a=1; b=2"}}},
           {{{"Cookie", " a=1 "}}, {{"Cookie", " a=1 "}}},
           {{{"cookie", "a=1"}, {"x", "y"}, {"Cookie", " "}, {"cookie", "c=3"}}, {{"x", "y"}, {"cookie", "a=1; c=3"}}},
       }) {
    Cabeceras h = de(c.entrada);
    reenviar::juntar_cookies(h);
    EXPECT_EQ(h.pares(), c.salida);
  }
}

TEST(Sellar, TrustedPeersKeepTheirFieldsUntrustedOnesDoNot) {
  // Both peers send the same claims about an earlier hop; only the trust given to the peer decides
  // what becomes of them.
  const Pares entrada = {{"X-Forwarded-For", "1.2.3.4"},
                         {"X-Forwarded-Proto", "https"},
                         {"X-Forwarded-Host", "antes.example"},
                         {"Forwarded", "for=1.2.3.4"}};
  struct Caso {
    std::string_view par;
    bool confiable;
    Pares salida;
  };
  // For the untrusted peer the three X-Forwarded fields are overwritten with what this hop knows,
  // and Forwarded is dropped. For the trusted one the peer's address is appended to the chain, and
  // the protocol stays "https" although this hop's own flag is false.
  for (const Caso& c : std::initializer_list<Caso>{
           {"203.0.113.9",
            false,
            {{"X-Forwarded-For", "203.0.113.9"},
             {"X-Forwarded-Proto", "http"},
             {"X-Forwarded-Host", "sitio.example"}}},
           {"10.0.0.5",
            true,
            {{"X-Forwarded-For", "1.2.3.4, 10.0.0.5"},
             {"X-Forwarded-Proto", "https"},
             {"X-Forwarded-Host", "antes.example"},
             {"Forwarded", "for=1.2.3.4"}}},
       }) {
    Cabeceras h = de(entrada);
    reenviar::sellar(h, {*Ip::leer(c.par), false, c.confiable, "sitio.example"});
    EXPECT_EQ(h.pares(), c.salida) << c.par;
  }
  // Nothing to keep: the fields are made; an IPv6 peer is written compressed, unbracketed.
  Cabeceras vacias;
  // The host contains a newline, which cannot go into a field value, so no x-forwarded-host is
  // made.
  reenviar::sellar(vacias, {*Ip::leer("2001:db8::1"), true, true, "h\nx"});
  EXPECT_EQ(vacias.pares(), (Pares{{"x-forwarded-for", "2001:db8::1"}, {"x-forwarded-proto", "https"}}));
  // A blank X-Forwarded-For from a trusted peer is not extended.
  Cabeceras blanca = de({{"X-Forwarded-For", "  "}});
  reenviar::sellar(blanca, {*Ip::leer("10.0.0.5"), false, true, "h"});
  // The address stands alone, without the leading comma that appending to a blank value would
  // leave.
  EXPECT_EQ(blanca.valor("x-forwarded-for"), "10.0.0.5");
}

TEST(EsConfiable, MatchesNetworksAndMappedAddresses) {
  const std::vector<Red> redes = {*Red::from_str("10.0.0.0/8"), *Red::from_str("2001:db8::/32")};
  struct Caso {
    std::string_view ip;
    bool si;
  };
  for (const Caso& c : std::initializer_list<Caso>{{"10.1.2.3", true},
                                                   {"11.0.0.1", false},
                                                   {"::ffff:10.0.0.1", true},
                                                   {"2001:db8::7", true},
                                                   {"2001:db9::7", false}}) {
    EXPECT_EQ(reenviar::es_confiable(*Ip::leer(c.ip), redes), c.si) << c.ip;
  }
  // With no networks listed, not even a private address is trusted.
  EXPECT_FALSE(reenviar::es_confiable(*Ip::leer("10.0.0.1"), {}));
}

// Copies the order of trial into plain strings so that it can be compared with a list.
std::vector<std::string> orden(const reenviar::Repartidor& r, const std::vector<std::string>& d, Reparto p) {
  const reenviar::Orden o = r.orden(d, p);
  std::vector<std::string> s;
  for (std::size_t k = 0; k < o.size(); ++k) s.emplace_back(o[k]);
  return s;
}

TEST(Repartidor, OrdersByPolicy) {
  const std::vector<std::string> abc = {"A", "B", "C"};
  reenviar::Repartidor r;
  using V = std::vector<std::string>;
  // Round robin walks one cursor shared by every list.
  EXPECT_EQ(orden(r, abc, Reparto::RoundRobin), (V{"A", "B", "C"}));
  // The cursor goes up by one per round-robin call and is taken modulo the list's size. The four
  // calls see 0, 1, 2 and 3: 1 % 3 starts at B, 2 % 2 starts at X, and 3 % 3 is back at A.
  EXPECT_EQ(orden(r, abc, Reparto::RoundRobin), (V{"B", "C", "A"}));
  EXPECT_EQ(orden(r, {"X", "Y"}, Reparto::RoundRobin), (V{"X", "Y"}));
  EXPECT_EQ(orden(r, abc, Reparto::RoundRobin), (V{"A", "B", "C"}));
  EXPECT_EQ(orden(r, abc, Reparto::First), (V{"A", "B", "C"}));
  // Nothing is counted while no list asks for least connections.
  EXPECT_FALSE(r.entra("A"));
  // The refused entry left no count behind, so it needs no matching `sale`.
  EXPECT_EQ(r.en_vuelo("A"), 0u);
  EXPECT_EQ(orden(r, {}, Reparto::LeastConn), V{});
  // Least connections: the fewest in flight, the earliest on ties.
  EXPECT_EQ(orden(r, abc, Reparto::LeastConn), (V{"A", "B", "C"}));
  // Least connections has now been asked for, so `entra` counts and returns true; each such entry
  // needs one `sale`.
  EXPECT_TRUE(r.entra("A"));
  r.entra("A");
  // A has two in flight and the others none, so A goes last, while B and C tie and keep their list
  // order.
  EXPECT_EQ(orden(r, abc, Reparto::LeastConn), (V{"B", "C", "A"}));
  r.sale("A");
  r.sale("A");
  r.sale("A");  // never below zero
  // Leaving a destination that was never entered must do no harm.
  r.sale("nadie");
  EXPECT_EQ(r.en_vuelo("A"), 0u);
  EXPECT_EQ(orden(r, abc, Reparto::LeastConn), (V{"A", "B", "C"}));
  // A new distributor (a reload) starts over.
  EXPECT_EQ(orden(reenviar::Repartidor(), abc, Reparto::RoundRobin), (V{"A", "B", "C"}));
}

// Run under ThreadSanitizer: the cursor and the counts are shared by every request's thread.
TEST(Repartidor, ConcurrentUseKeepsCountsBalanced) {
  reenviar::Repartidor r;
  const std::vector<std::string> d = {"A", "B", "C"};
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h)
    hilos.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Mixing the policies makes the threads contend for the cursor and the counts at once.
        const auto o = r.orden(d, i % 2 ? Reparto::RoundRobin : Reparto::LeastConn);
        // `sale` is called only when `entra` says it counted, because an uncounted entry must not
        // lower a count that belongs to another thread.
        if (r.entra(o[0])) r.sale(o[0]);
      }
    });
  // The counts are final only once all four threads have ended.
  for (auto& h : hilos) h.join();
  // Entries and exits were paired, so a count other than zero means an update was lost.
  for (const auto& x : d) EXPECT_EQ(r.en_vuelo(x), 0u) << x;
}

}  // namespace
