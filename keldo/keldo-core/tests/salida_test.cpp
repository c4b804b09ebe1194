// The outbound decision: the first rule that applies decides, the default otherwise, and
// internal networks stay closed unless the deciding rule names them.
#include "keldo_core/salida.hpp"

#include <gtest/gtest.h>

#include "paseo.hpp"

namespace {

using namespace keldo_core;
using modelo::Veredicto;
using salida::Decidido;

// Wraps the fragment as the egress section of a whole configuration, so it passes through the real
// notation reader. If reading fails, config records the failure and returns an empty Config, and
// value_or then supplies a default section instead of dereferencing an empty optional.
modelo::Salida seccion(std::string_view texto) {
  const modelo::Config c = prueba::config("(egress: Some(" + std::string(texto) + "))");
  return c.egress.value_or(modelo::Salida{});
}

// The address literal is dereferenced straight after parsing, so each caller must pass one that
// parses.
Decidido decidir(const modelo::Salida& s, std::optional<std::string> cliente, std::string_view host, uint16_t puerto,
                 std::string_view ip) {
  return salida::decidir_salida(s, cliente, host, puerto, *red::Ip::leer(ip));
}

TEST(DecidirSalida, DefaultsAndInternalNetworks) {
  // Under a Deny default the loopback address gets the plain default reason too: the
  // internal-network reason appears only where the verdict would otherwise have let the request
  // out.
  const auto niega = seccion("(default: Deny)");
  EXPECT_EQ(decidir(niega, {}, "x.pe", 443, "198.51.100.7"), (Decidido{Veredicto::deny(), "por defecto"}));
  EXPECT_EQ(decidir(niega, {}, "l", 443, "127.0.0.1"), (Decidido{Veredicto::deny(), "por defecto"}));

  // Via is held to the same limit as Allow, so reaching an internal address through a proxy is
  // refused as well.
  for (std::string_view defecto : {"Allow", "Via(\"proxy:3128\")"}) {
    const auto s = seccion("(default: " + std::string(defecto) + ")");
    // The expected reason is built from these literals, so each must be spelled exactly as the
    // address is printed back.
    for (std::string_view ip : {"127.0.0.1", "10.1.2.3", "::1", "fe80::1", "::ffff:192.168.0.1", "0.1.2.3",
                                "100.64.0.1", "169.254.1.1", "172.31.0.1", "224.0.0.1", "::", "fd00::1", "ff02::1"}) {
      EXPECT_EQ(decidir(s, {}, "x", 80, ip), (Decidido{Veredicto::deny(), std::string(ip) + " es una red interna"}))
          << defecto << " " << ip;
    }
    for (std::string_view ip : {"198.51.100.7", "2001:db8::1"}) {
      EXPECT_EQ(decidir(s, {}, "x", 80, ip), (Decidido{s.default_, "por defecto"})) << ip;
    }
  }
  EXPECT_EQ(decidir(seccion("(default: Allow)"), {}, "x", 80, "::ffff:10.0.0.1").motivo,
            "::ffff:10.0.0.1 es una red interna");
}

// The ranges that embed an IPv4 address or are no public destination: each one's first and last
// address is internal, the addresses just outside are not.
TEST(DecidirSalida, EmbeddingAndReservedRangesAreInternalToTheirEdges) {
  const auto s = seccion("(default: Allow)");
  struct Caso {
    std::string_view primera, ultima, antes, despues;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"64:ff9b::", "64:ff9b::ffff:ffff", "64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", "64:ff9b::1:0:0"},
           {"64:ff9b:1::", "64:ff9b:1:ffff:ffff:ffff:ffff:ffff", "64:ff9b:0:ffff:ffff:ffff:ffff:ffff", "64:ff9b:2::"},
           {"2002::", "2002:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2001:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2003::"},
           {"192.0.0.0", "192.0.0.255", "191.255.255.255", "192.0.1.0"},
           {"198.18.0.0", "198.19.255.255", "198.17.255.255", "198.20.0.0"},
           {"240.0.0.0", "255.255.255.255", "", ""},  // 224.0.0.0/4 lies below, nothing above
       }) {
    for (std::string_view ip : {c.primera, c.ultima})
      EXPECT_EQ(decidir(s, {}, "x", 80, ip), (Decidido{Veredicto::deny(), std::string(ip) + " es una red interna"}));
    // A row without a neighbour leaves it empty, and it has to be skipped before decidir tries to
    // parse it.
    for (std::string_view ip : {c.antes, c.despues})
      if (!ip.empty()) {
        EXPECT_EQ(decidir(s, {}, "x", 80, ip), (Decidido{Veredicto::allow(), "por defecto"})) << ip;
      }
  }
  // An IPv4-mapped address counts as its IPv4 address.
  EXPECT_EQ(decidir(s, {}, "x", 80, "::ffff:198.18.0.1").motivo, "::ffff:198.18.0.1 es una red interna");
}

TEST(DecidirSalida, ARuleMustNameTheInternalNetworkItOpens) {
  const auto abierta =
      seccion(R"((rules: [(verdict: Allow), (networks: ["10.0.0.0/8"], verdict: Allow)], default: Allow))");
  // The reason also shows how the host is normalised: lower case, with both trailing dots removed.
  EXPECT_EQ(decidir(abierta, {}, "Interno.Ejemplo.PE..", 443, "10.0.0.5"),
            (Decidido{Veredicto::deny(),
                      "interno.ejemplo.pe resuelve a 10.0.0.5, que es una red interna, y la regla #0 no la nombra en "
                      "networks"}));
  EXPECT_EQ(decidir(abierta, {}, "x", 443, "198.51.100.7"), (Decidido{Veredicto::allow(), "regla #0"}));

  const auto nombrada = seccion(R"((rules: [(networks: ["10.0.0.0/8"], verdict: Via("p:1"))]))");
  EXPECT_EQ(decidir(nombrada, {}, "x", 443, "10.0.0.5"), (Decidido{Veredicto::por("p:1"), "regla #0"}));

  const auto otra = seccion(R"((rules: [(networks: ["192.168.0.0/16"], verdict: Allow)], default: Deny))");
  EXPECT_EQ(decidir(otra, {}, "x", 443, "10.0.0.5"), (Decidido{Veredicto::deny(), "por defecto"}));

  // A denying rule keeps its own reason, since there is no opening to withhold.
  const auto niega = seccion(R"((rules: [(verdict: Deny)], default: Allow))");
  EXPECT_EQ(decidir(niega, {}, "x", 443, "10.0.0.5"), (Decidido{Veredicto::deny(), "regla #0"}));
}

TEST(DecidirSalida, RuleConditions) {
  const auto s = seccion(R"((rules: [
      (who: Some("ana"), verdict: Via("a:1")),
      (to: ["10.*"], ports: [443], verdict: Allow, networks: ["10.0.0.0/8"]),
      (to: ["*.ejemplo.pe"], ports: [443, 8443], verdict: Via("b:2")),
      (ports: [25], verdict: Allow),
    ], default: Deny))");
  struct Caso {
    std::optional<std::string> cliente;
    std::string host;
    uint16_t puerto;
    std::string ip;
    Decidido esperado;
  };
  for (const Caso& c : std::vector<Caso>{
           {"ana", "x", 80, "198.51.100.7", {Veredicto::por("a:1"), "regla #0"}},
           {"Ana", "x", 80, "198.51.100.7", {Veredicto::deny(), "por defecto"}},
           {std::nullopt, "interno", 443, "10.9.8.7", {Veredicto::allow(), "regla #1"}},
           {std::nullopt, "interno", 80, "10.9.8.7", {Veredicto::deny(), "por defecto"}},
           {std::nullopt, "WWW.EJEMPLO.PE.", 8443, "198.51.100.7", {Veredicto::por("b:2"), "regla #2"}},
           {std::nullopt, "ejemplo.pe", 443, "198.51.100.7", {Veredicto::deny(), "por defecto"}},
           {"beto", "mail.pe", 25, "198.51.100.7", {Veredicto::allow(), "regla #3"}},
           // The first rule that applies decides, with its own position.
           {"ana", "www.ejemplo.pe", 443, "198.51.100.7", {Veredicto::por("a:1"), "regla #0"}},
       }) {
    EXPECT_EQ(decidir(s, c.cliente, c.host, c.puerto, c.ip), c.esperado) << c.host << " " << c.ip;
  }
  // A rule without who applies both to a request with no client and to any named one.
  const auto sin_quien = seccion(R"((rules: [(verdict: Allow)], default: Deny))");
  EXPECT_EQ(decidir(sin_quien, std::nullopt, "x", 1, "198.51.100.7").motivo, "regla #0");
  EXPECT_EQ(decidir(sin_quien, "cualquiera", "x", 1, "198.51.100.7").motivo, "regla #0");
  // The reason prints the parsed address in its short lower-case form, not the text that was
  // given.
  const auto v6 = seccion(R"((default: Allow))");
  EXPECT_EQ(decidir(v6, {}, "x", 1, "FE80:0:0::1").motivo, "fe80::1 es una red interna");
}

}  // namespace
