// The request handler's protections and its access-log records, served in process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "carpeta_temporal.hpp"
#include "keldo_core/notacion.hpp"
#include "servir_prueba.hpp"

namespace keldo_red {
namespace {

using Ip = keldo_core::red::Ip;

// Opens the file afresh on each call, so a polling test sees it grow. A file that does not exist
// yet gives an empty vector, the same as an empty file, and a last line still without its newline
// counts as a line.
std::vector<std::string> lineas_de(const std::filesystem::path& ruta) {
  std::ifstream f(ruta);
  std::vector<std::string> v;
  for (std::string l; std::getline(f, l);) v.push_back(l);
  return v;
}

// Polls until `listo` holds or five seconds have passed.
template <class F>
bool esperar(F listo) {
  // 500 rounds of 10 ms make the five seconds. `listo` is called once more for the result, so it
  // must bear being repeated.
  for (int i = 0; i < 500 && !listo(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return listo();
}

// One site for every host name, with a single route that has no match condition and answers 200.
// The tests splice it into the `sites` list of a larger configuration.
constexpr const char* kSitio =
    R"((names: ["*"], tls: Off, routes: [(actions: [Respond(status: 200, body: Some("hola"))])]))";

TEST(Protecciones, NoFreePermitAnswers503AtOnceAndAFreedOneAdmitsAgain) {
  const prueba::Servidor s(std::string("(sites: [") + kSitio + "], limits: (max_inflight: 1))");
  // Takes the only permit by hand, so the request below finds none without needing a second
  // request in flight.
  auto tomado = s.estado()->permisos->tomar();
  ASSERT_TRUE(tomado);
  const auto r = s.pedir("GET", "/x");
  EXPECT_EQ(r.estado, 503);
  // Compares the whole header list, so a refusal that gained another header would fail here.
  EXPECT_EQ(r.cabeceras, (std::vector<std::pair<std::string, std::string>>{{"Retry-After", "1"}}));
  tomado.reset();
  EXPECT_EQ(s.pedir("GET", "/x").estado, 200);
  EXPECT_EQ(s.estado()->permisos->libres(), 1u);  // the permit went back with the response head
}

TEST(Protecciones, NoInflightLimitAdmitsEverything) {
  const prueba::Servidor s(std::string("(sites: [") + kSitio + "], limits: (max_inflight: 0))");
  // A limit of 0 leaves `permisos` empty instead of holding a count of zero, so code that takes
  // permits has to test it first.
  EXPECT_FALSE(s.estado()->permisos);
  EXPECT_EQ(s.pedir("GET", "/x").estado, 200);
}

TEST(Protecciones, ABurstGets429ThenABanWritesTheBanFileAndAnswers403) {
  CarpetaTemporal tmp;
  const auto lista = tmp.ruta() / "castigos";
  const prueba::Servidor s(std::string("(sites: [") + kSitio +
                           "], limits: (rate_per_ip: 1, ban_after: 2, ban_secs: 60, ban_file: Some(\"" +
                           lista.string() + "\")))");
  // A bucket of two: two pass, the next two are refused and struck, the second strike bans.
  const uint16_t esperados[] = {200, 200, 429, 429, 403, 403};
  // The requests must follow closely: at rate 1 a token returns after one second, and an extra 200
  // would shift the whole sequence.
  for (uint16_t e : esperados) {
    const auto r = s.pedir("GET", "/x");
    ASSERT_EQ(r.estado, e);
    if (e == 429) { EXPECT_EQ(r.valor("Retry-After"), "1"); }
    if (e == 403) { EXPECT_EQ(r.valor("Connection"), "close"); }
    if (e != 200) { EXPECT_FALSE(r.valor("Server")); }
  }
  // The file is polled because the answers alone do not show that it has been written.
  ASSERT_TRUE(esperar([&] { return !lineas_de(lista).empty(); }));
  EXPECT_TRUE(lineas_de(lista)[0].starts_with("127.0.0.1 "));
}

TEST(Protecciones, AcmeTokensAreAnsweredForAnyHostEvenToABannedAddress) {
  auto comun = estado::Comun::nuevo(1);
  comun->fichas_acme.poner("tok", "tok.clave");
  // With a limit of one strike this single call bans the address for 60 s, before the server that
  // shares `comun` handles its first request.
  comun->topes->choque(topes::Ip{false, {127, 0, 0, 1}}, 1, std::chrono::seconds(60));
  const prueba::Servidor s(std::string("(sites: [") + kSitio + "])", comun);
  const auto r = prueba::drenar(s.responder("GET", "/.well-known/acme-challenge/tok", {}, "nadie"));
  // Getting the token's text with 200, and neither 403 nor the site's "hola", shows that tokens
  // are looked up before the ban and the routes.
  EXPECT_EQ(r.estado, 200);
  EXPECT_EQ(r.cabeceras,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/octet-stream"}}));
  EXPECT_EQ(r.cuerpo, "tok.clave");
  // With a query the token is another one: no answer here, and the ban applies.
  EXPECT_EQ(s.pedir("GET", "/.well-known/acme-challenge/tok?x").estado, 403);
}

TEST(Protecciones, TheRealClientIsTheRightmostForwardedAddressNoTrustedProxyVouchesFor) {
  const prueba::Servidor s(std::string("(sites: [") + kSitio + R"(], trusted_proxies: ["10.0.0.0/8", "fd00::/8"]))");
  struct Caso {
    const char* par;
    std::vector<const char*> xff;
    const char* cliente;
  };
  const Caso casos[] = {
      {"10.0.0.5", {"203.0.113.7"}, "203.0.113.7"},
      {"10.0.0.5", {"203.0.113.7, 10.0.0.1"}, "203.0.113.7"},
      // The leftmost entries are the client's own words: a forged one stays out of reach.
      {"10.0.0.5", {"1.2.3.4, 203.0.113.7"}, "203.0.113.7"},
      {"10.0.0.5", {"1.2.3.4", "203.0.113.7, 10.9.9.9"}, "203.0.113.7"},
      {"10.0.0.5", {" 2001:db8::1 ,fd00::2"}, "2001:db8::1"},
      {"10.0.0.5", {"10.0.0.1, 10.0.0.2"}, "10.0.0.1"},
      {"10.0.0.5", {"1.2.3.4, [2001:db8::1]"}, "10.0.0.5"},
      {"10.0.0.5", {"1.2.3.4, cliente"}, "10.0.0.5"},
      {"10.0.0.5", {"1.2.3.4, 203.0.113.7:80"}, "10.0.0.5"},
      {"10.0.0.5", {}, "10.0.0.5"},
      {"198.51.100.1", {"203.0.113.7"}, "198.51.100.1"},
      {"::ffff:10.0.0.5", {"203.0.113.7"}, "203.0.113.7"},
  };
  for (const Caso& c : casos) {
    keldo_core::marcha::Pedido p;
    p.origen = Ip::leer(c.par)->sin_mapeo();
    // Each string becomes a header of its own, so repeated headers are tested in their order of
    // arrival.
    for (const char* v : c.xff) p.cabeceras.emplace_back("x-forwarded-for", v);
    EXPECT_EQ(servir::cliente_real(p, *s.estado()).texto(), c.cliente) << c.par;
  }
}

TEST(Protecciones, OneJsonRecordPerLoggedRequestWithTheLogKeys) {
  CarpetaTemporal tmp;
  const auto log = tmp.ruta() / "logs" / "a.log";
  const prueba::Servidor s(R"((sites: [(names: ["a"], tls: Off, log: Some("a"), routes: [
      (match: (path: ["/r"]), actions: [Respond(status: 201, body: Some("hola"))])]),
      (names: ["b"], tls: Off)], logs: [(name: "a", file: ")" +
                           log.string() + R"(", ip: Full)]))");
  constexpr int kPedidos = 1000;
  // Draining reads the four bytes of "hola", which the records must later show as their size.
  for (int i = 0; i < kPedidos; ++i) ASSERT_EQ(prueba::drenar(s.responder("GET", "/r", {}, "a")).estado, 201);
  EXPECT_EQ(prueba::drenar(s.responder("GET", "/r", {}, "b")).estado, 404);  // a site without a log
  // A body dropped unread still gives its record, with no bytes.
  s.responder("HEAD", "/r", {{"User-Agent", "ua"}}, "a");
  // The extra record is the HEAD request's; the request to site b must leave none.
  ASSERT_TRUE(esperar([&] { return lineas_de(log).size() == kPedidos + 1; }));
  // Gives a surplus record time to reach the file, since the poll above stops as soon as the
  // expected count is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto lineas = lineas_de(log);
  ASSERT_EQ(lineas.size(), kPedidos + 1u);
  for (int i = 0; i < kPedidos; ++i) {
    const auto j = nlohmann::json::parse(lineas[i]);
    std::set<std::string> claves;
    for (const auto& [k, v] : j.items()) claves.insert(k);
    // The key set must match exactly, so adding or dropping a record field means changing this
    // list.
    EXPECT_EQ(claves, (std::set<std::string>{"bytes_read", "duration", "keldo", "level", "logger", "msg", "request",
                                             "resp_headers", "size", "status", "ts", "user_id"}));
    EXPECT_EQ(j["status"], 201);
    EXPECT_EQ(j["size"], 4);
    EXPECT_EQ(j["request"]["host"], "a");
    EXPECT_EQ(j["request"]["uri"], "/r");
    EXPECT_EQ(j["request"]["client_ip"], "127.0.0.1");
    EXPECT_EQ(j["keldo"]["terminal"], "responder");
    EXPECT_EQ(j["keldo"]["ruta"], 0);
    // Stops at the first bad record instead of repeating the same failure up to a thousand times.
    if (HasFailure()) return;
  }
  const auto ultima = nlohmann::json::parse(lineas.back());
  EXPECT_EQ(ultima["size"], 0);
  EXPECT_EQ(ultima["request"]["method"], "HEAD");
  EXPECT_EQ(s.estado()->escritores.at("a").perdidas(), 0u);
}

TEST(Protecciones, ALogThatCannotBeOpenedFailsTheStateWithEveryProblem) {
  CarpetaTemporal tmp;
  // A plain file stands where the log's directory should be, so opening fails with "Not a
  // directory" whatever the user's permissions, even for root.
  tmp.escribir("archivo", "");
  const auto malo = (tmp.ruta() / "archivo" / "x.log").string();
  auto config = keldo_core::notacion::leer_config(R"((logs: [(name: "a", file: ")" + malo +
                                                  R"("), (name: "b", file: ")" + malo + R"(")]))");
  // Reading the configuration succeeds because the log paths are only tried when the state is
  // built.
  ASSERT_TRUE(config.ok());
  auto e = estado::Estado::nuevo(*config, 1, estado::Comun::nuevo(1), nullptr);
  ASSERT_FALSE(e.ok());
  // Both logs are reported, in configuration order: building the state does not stop at the first
  // failure.
  EXPECT_EQ(e.error(), (std::vector<std::string>{"registro a: no se puede abrir " + malo + ": Not a directory",
                                                 "registro b: no se puede abrir " + malo + ": Not a directory"}));
}

}  // namespace
}  // namespace keldo_red
