// Logs written by a real nginx: a program of its own, run by nginx_test.sh, which sets the
// variables below and sends the requests of the table in the same order.
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include <gtest/gtest.h>

#include "foreign_weblog/acceso.hpp"

namespace foreign_weblog {
namespace {

struct Esperado {
  std::string host;  // what nginx's $host gives
  std::optional<std::string> metodo;  // nullopt: not checked (nginx writes it differently per format)
  std::optional<std::string> ruta;
  std::optional<std::string> consulta;
  std::uint16_t estado;
  std::optional<std::uint64_t> bytes;  // nullopt: not checked
  std::optional<std::string> referer;
  std::optional<std::string> agente;  // "*" checks only that there is one
};

// The series sent by nginx_test.sh.
const std::vector<Esperado> kSerie = {
    {"www.example.test", "GET", "/", std::nullopt, 200, 6, "https://ref.example/start",
     "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0"},
    {"www.example.test", "GET", "/a", "b=1&c", 200, 6, std::nullopt, "*"},
    {"www.example.test", "GET", "/a", "", 200, 6, std::nullopt, "*"},
    {"www.example.test", "HEAD", "/", std::nullopt, 200, 0, std::nullopt, "*"},
    {"www.example.test", "POST", "/post", std::nullopt, 201, 5, std::nullopt, "*"},
    {"www.example.test", "GET", "/missing", std::nullopt, 404, std::nullopt, std::nullopt, "*"},
    {"www.example.test", "GET", "/", std::nullopt, 200, 6, std::nullopt, "*"},
    {"www.example.test", "GET", "/caf%C3%A9", std::nullopt, 200, 6, std::nullopt, std::nullopt},
    {"blog.example.test", "GET", "/blog", std::nullopt, 200, 6, std::nullopt, "*"},
    {"default.example.test", std::nullopt, std::nullopt, std::nullopt, 400, std::nullopt, std::nullopt,
     std::nullopt},
};

struct Entorno {
  std::string dir;
  std::int64_t desde = 0;
  std::int64_t hasta = 0;
  bool ipv6 = false;
};

std::optional<Entorno> entorno() {
  const char* dir = std::getenv("FOREIGN_WEBLOG_NGINX_DIR");
  if (dir == nullptr) return std::nullopt;
  return Entorno{dir, std::atoll(std::getenv("FOREIGN_WEBLOG_NGINX_DESDE")),
                 std::atoll(std::getenv("FOREIGN_WEBLOG_NGINX_HASTA")),
                 std::string(std::getenv("FOREIGN_WEBLOG_NGINX_IPV6")) == "1"};
}

std::string contenido(const std::string& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// `con_host`: whether the format writes the host (virtual host or JSON member).
void comprobar(const std::string& archivo, bool con_host, bool json) {
  const auto e = entorno();
  ASSERT_TRUE(e) << "run by nginx_test.sh, which sets FOREIGN_WEBLOG_NGINX_DIR";
  const std::string texto = contenido(e->dir + "/" + archivo);
  const Lectura l = leer(texto);
  EXPECT_EQ(l.ilegibles, 0u) << texto;
  EXPECT_EQ(l.vacias, 0u);
  ASSERT_EQ(l.accesos.size(), kSerie.size() + (e->ipv6 ? 1 : 0)) << texto;

  for (std::size_t i = 0; i < kSerie.size(); ++i) {
    const Esperado& x = kSerie[i];
    const Acceso& a = l.accesos[i];
    SCOPED_TRACE(archivo + " line " + std::to_string(i + 1));
    EXPECT_EQ(a.ip, "127.0.0.1");
    EXPECT_EQ(a.host, con_host ? std::optional<std::string>(x.host) : std::nullopt);
    EXPECT_GE(a.ts, e->desde);  // local times with a +05:30 zone, back in UTC
    EXPECT_LE(a.ts, e->hasta);
    if (x.metodo) {
      EXPECT_EQ(a.metodo, *x.metodo);
    }
    if (x.ruta) {
      EXPECT_EQ(a.ruta, *x.ruta);
      EXPECT_EQ(a.consulta, x.consulta);
    }
    EXPECT_EQ(a.estado, x.estado);
    if (x.bytes) {
      EXPECT_EQ(a.bytes, *x.bytes);
    }
    EXPECT_EQ(a.referer, x.referer);
    if (x.agente == "*") {
      EXPECT_TRUE(a.agente.has_value());
    } else {
      EXPECT_EQ(a.agente, x.agente);
    }
    EXPECT_EQ(a.duracion_ms.has_value(), json);
  }
  // curl names itself; the browser-like agent and the quoted one do not.
  EXPECT_FALSE(l.accesos[0].es_robot());
  EXPECT_TRUE(l.accesos[1].es_robot());
  // A quote inside the agent does not cut the field short, whichever way the format escapes it.
  ASSERT_TRUE(l.accesos[6].agente);
  EXPECT_TRUE(l.accesos[6].agente->starts_with("Quote ")) << *l.accesos[6].agente;
  EXPECT_TRUE(l.accesos[6].agente->ends_with("inside\\x22 agent") || *l.accesos[6].agente == "Quote \"inside\" agent")
      << *l.accesos[6].agente;
  if (e->ipv6) {
    EXPECT_EQ(l.accesos.back().ip, "::1");
    EXPECT_EQ(l.accesos.back().ruta, "/v6");
  }
}

TEST(NginxLog, Combined) { comprobar("combined.log", false, false); }
TEST(NginxLog, CombinedWithVirtualHost) { comprobar("vhost.log", true, false); }
TEST(NginxLog, JsonLines) { comprobar("json.log", true, true); }

}  // namespace
}  // namespace foreign_weblog
