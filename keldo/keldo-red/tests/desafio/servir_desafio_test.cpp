// Challenges through the request handler, in process: the page, redemption before the ban
// check, the pass cookie's name by the request's security, and the pass letting requests by.
#include <gtest/gtest.h>

#include <regex>

#include "resolver.hpp"
#include "servir_prueba.hpp"

namespace keldo_red {
namespace {

using Ip = keldo_core::red::Ip;
using Pares = std::vector<std::pair<std::string, std::string>>;

// The 204 after the challenge is what tells the outcomes apart: 200 means the challenge page was
// served, 204 that the request got past it.
constexpr const char* kSitio =
    R"((names: ["*"], tls: Off, routes: [(actions: [Challenge(bits: 6, ttl: 600), Respond(status: 204)])]))";

// Takes the 64 hex digits out of the page's R="..." assignment. It uses EXPECT because ASSERT
// cannot return from a function with a value, so a page without a challenge fails the test and
// yields an empty string.
std::string reto_de(const std::string& pagina) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(pagina, m, std::regex("R=\"([0-9a-f]{64})\""))) << pagina;
  return m.size() > 1 ? m[1].str() : std::string();
}

// Solves for 6 bits, which must match kSitio. `back` is appended as it stands, so the caller
// writes the "&back=" and the percent-encoding.
std::string canje(const std::string& reto, const std::string& back = "") {
  return "/.well-known/keldo-pass?reto=" + reto + "&nonce=" + prueba::resolver(reto, 6) + back;
}

TEST(ServirDesafio, ThePageThenRedemptionThenThePassGoesBy) {
  const prueba::Servidor s(std::string("(sites: [") + kSitio + "])");
  const auto pagina = s.get("/x?y=1", {{"Accept-Language", "qu-PE,es;q=0.5"}});
  EXPECT_EQ(pagina.estado, 200);
  EXPECT_EQ(pagina.cabeceras, (Pares{{"Content-Type", "text/html; charset=utf-8"},
                                     {"Cache-Control", "no-store"},
                                     {"X-Robots-Tag", "noindex"},
                                     {"Server", "keldo"}}));
  EXPECT_NE(pagina.cuerpo.find("<html lang=\"qu\">"), std::string::npos);
  EXPECT_NE(pagina.cuerpo.find("V=\"/x?y=1\""), std::string::npos);
  const std::string reto = reto_de(pagina.cuerpo);
  ASSERT_TRUE(desafio::verificar(s.estado()->comun->llave, *Ip::leer("127.0.0.9"), reto, prueba::resolver(reto, 6),
                                 desafio::ahora()));

  // The encoded value decodes to /x?y=1, the same target the page carried in V, and must come back
  // unchanged in Location.
  const auto canjeado = s.get(canje(reto, "&back=%2Fx%3Fy%3D1"));
  EXPECT_EQ(canjeado.estado, 303);
  EXPECT_EQ(canjeado.valor("location"), "/x?y=1");
  EXPECT_FALSE(canjeado.valor("server"));  // answered before the walk
  const std::string galleta = canjeado.valor("set-cookie").value_or("");
  ASSERT_TRUE(galleta.starts_with("keldo-pass=")) << galleta;
  // "keldo-pass=" is 11 characters long, and the pass is the 48 characters after it.
  const std::string pase = galleta.substr(11, 48);

  std::string alterado = pase;
  // Changes the last character to one that surely differs, so the altered pass keeps its length
  // and fails on its content.
  alterado[47] = alterado[47] == '0' ? '1' : '0';
  struct Caso {
    std::string cookie;
    uint16_t estado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"keldo-pass=" + pase, 204},
           {"otra=1; keldo-pass=" + pase, 204},
           {"keldo-pass=" + alterado, 200},
           {"__Host-keldo-pass=" + pase, 200},  // the secure name means nothing over plain HTTP
           {"keldo-pass=" + desafio::emitir_pase(s.estado()->comun->llave, *Ip::leer("127.0.1.1"), 600,
                                                 desafio::ahora()),
            200},
       }) {
    EXPECT_EQ(s.get("/x?y=1", {{"Cookie", c.cookie}}).estado, c.estado) << c.cookie;
  }
}

TEST(ServirDesafio, BehindATrustedProxyOverTlsTheSecureCookieAndTheRealClientCount) {
  const prueba::Servidor s(std::string("(sites: [") + kSitio + R"(], trusted_proxies: ["127.0.0.0/8"]))");
  // The odd case and the spaces around HTTPS are deliberate input: the scheme must still be
  // recognised as secure, as the cookie name below shows.
  const Pares proxy{{"X-Forwarded-For", "198.51.100.9"}, {"X-Forwarded-Proto", " HTTPS "}};
  const std::string reto = reto_de(s.get("/", proxy).cuerpo);
  const auto& llave = s.estado()->comun->llave;
  const std::string nonce = prueba::resolver(reto, 6);
  EXPECT_TRUE(desafio::verificar(llave, *Ip::leer("198.51.100.1"), reto, nonce, desafio::ahora()));
  EXPECT_FALSE(desafio::verificar(llave, *Ip::leer("127.0.0.1"), reto, nonce, desafio::ahora()));

  const auto canjeado = s.get(canje(reto), proxy);
  ASSERT_EQ(canjeado.estado, 303);
  const std::string galleta = canjeado.valor("set-cookie").value_or("");
  EXPECT_TRUE(galleta.starts_with("__Host-keldo-pass=")) << galleta;
  EXPECT_TRUE(galleta.ends_with("; Path=/; HttpOnly; SameSite=Lax; Secure")) << galleta;
  // The prefix is 18 characters here, 7 more than the plain name because of "__Host-".
  const std::string pase = galleta.substr(18, 48);

  Pares con_pase = proxy;
  con_pase.emplace_back("Cookie", "__Host-keldo-pass=" + pase);
  EXPECT_EQ(s.get("/", con_pase).estado, 204);
  // Same client and same pass as the accepted request, with only the scheme changed. Over http the
  // __Host- cookie is not looked at, so the page returns.
  Pares plano{{"X-Forwarded-For", "198.51.100.9"}, {"X-Forwarded-Proto", "http"}, {"Cookie", "__Host-keldo-pass=" + pase}};
  EXPECT_EQ(s.get("/", plano).estado, 200);
  EXPECT_EQ(s.get(canje(reto)).estado, 403);  // the proxy's own address is another network
}

TEST(ServirDesafio, RedemptionComesBeforeTheBanCheck) {
  auto comun = estado::Comun::nuevo(1);
  const prueba::Servidor s(std::string("(sites: [") + kSitio + "], limits: (rate_per_ip: 1))", comun);
  // The challenge is issued directly with the shared key, since a banned client could not fetch
  // the page that carries one.
  const std::string reto =
      desafio::emitir_reto(comun->llave, *Ip::leer("127.0.0.1"), 6, 600, desafio::ahora());
  // Bans the test client's address for 60 seconds before any request is made; the 403 for /x below
  // shows that the ban holds.
  ASSERT_TRUE(comun->topes->choque(topes::Ip{false, {127, 0, 0, 1}}, 1, std::chrono::seconds(60)));
  struct Caso {
    std::string destino;
    uint16_t estado;
  };
  // A 400 shows that redemption answered, because the ban answers 403. The path with XYZ appended
  // still gets a 400, so it is caught ahead of the ban too, while the one cut short by a letter
  // falls through to it.
  for (const Caso& c : std::initializer_list<Caso>{
           {"/x", 403},
           {canje(reto), 303},
           {canje(reto), 303},  // and again: neither the ban nor the rate counts it
           {"/.well-known/keldo-pass", 400},
           {"/.well-known/keldo-passXYZ?reto=" + reto + "&nonce=1", 400},
           {"/.well-known/keldo-pass?reto=" + reto + "&nonce=x", 403},
           {"/.well-known/keldo-pas", 403},
       }) {
    EXPECT_EQ(s.get(c.destino).estado, c.estado) << c.destino;
  }
}

}  // namespace
}  // namespace keldo_red
