/*
 * Checks the control protocol one request line at a time, and the explanation of a URL that it
 * shares with the command line. The fixture hands JSON lines straight to atender_linea without a
 * socket, and the server behind it is a double that holds the current state. Reloads read the file
 * in the test's folder again, so the tests steer them by rewriting it. The ExplicarCon tests skip
 * the protocol and call explicar_con on a validated configuration.
 */
#include "keldo_cli/control.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/prueba.hpp"
#include "servido_prueba.hpp"

namespace keldo::control {
namespace {

using nlohmann::json;

// The second route of a.test sets headers and encodings but gives no answer, so a request goes on
// to the third, which ends it with 204. That is why one explanation can show headers, encodings
// and a status together.
constexpr const char* kConfig = R"((
  listen: [(address: "127.0.0.1:8080")],
  sites: [
    (names: ["a.test", "www.a.test"], routes: [
      (match: (path: ["/viejo"]), actions: [Redirect(to: "https://a.test/nuevo", status: 308)]),
      (actions: [Header(name: "X-Hola", value: Some("sí")), Header(name: "Server"), Encode(with: [Zstd, Gzip])]),
      (actions: [Respond(status: 204)]),
    ]),
    (names: ["b.test"], routes: [(actions: [Respond(status: 200, body: Some("b"))])]),
  ],
))";

class Protocolo : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta_.escribir("keldo.conf", kConfig);
    control_ = prueba::control_de(carpeta_.ruta() / "keldo.conf");
    // The tests count versions from the state loaded here, so there is no point in going on
    // without it.
    ASSERT_NE(servido().actual, nullptr);
  }
  // The cast is unchecked and relies on control_de having put a ServidoFalso there.
  prueba::ServidoFalso& servido() { return static_cast<prueba::ServidoFalso&>(*control_->servidor); }
  json pedir(std::string_view linea) { return control_->atender_linea(linea); }

  base::prueba::CarpetaTemporal carpeta_;
  std::shared_ptr<Control> control_;
};

// Compared as a whole string, so a new member or a change in the order of the keys fails here.
TEST_F(Protocolo, StatusDescribesTheCurrentStateInKeyOrder) {
  json r = pedir(R"({"do":"status"})");
  EXPECT_EQ(r.dump(), R"({"certificates":[],"listening":["127.0.0.1:8080","[::1]:8080"],"log_lines_lost":7,)"
                      R"("sites":[{"names":["a.test","www.a.test"],"routes":3},{"names":["b.test"],"routes":1}],)"
                      R"("trees":[],"version":1})");
}

TEST_F(Protocolo, ReloadSwapsOrKeepsTheOldStateWithEveryProblem) {
  EXPECT_EQ(pedir(R"({"do":"reload"})").dump(), R"({"ok":true,"version":2})");

  // 2 is not a valid status. The file parses but does not validate, so the reply lists the errors
  // and the old state stays.
  carpeta_.escribir("keldo.conf", R"((sites: [(names: ["x.test"], routes: [(actions: [Respond(status: 2)])])]))");
  json r = pedir(R"({"do":"reload"})");
  ASSERT_TRUE(r.contains("errors")) << r;
  EXPECT_FALSE(r["errors"].empty());
  EXPECT_EQ(pedir(R"({"do":"status"})")["version"], 2);
  // The refused file had one site; two shows that the earlier state is still being served.
  EXPECT_EQ(pedir(R"({"do":"status"})")["sites"].size(), 2u);

  // An unreadable site file: one error naming it, and no version used.
  carpeta_.escribir("keldo.conf", kConfig);
  carpeta_.escribir("sites.d/roto.conf", "(names: [");
  r = pedir(R"({"do":"reload"})");
  ASSERT_EQ(r["errors"].size(), 1u) << r;
  EXPECT_TRUE(r["errors"][0].get<std::string>().starts_with((carpeta_.ruta() / "sites.d/roto.conf").string() + ": "));
  std::filesystem::remove(carpeta_.ruta() / "sites.d/roto.conf");
  // The configuration that failed validation had taken number 3 and the unreadable one took none,
  // so the next good reload is 4.
  EXPECT_EQ(pedir(R"({"do":"reload"})").dump(), R"({"ok":true,"version":4})");
}

TEST_F(Protocolo, ErrorsAndUnknownKinds) {
  struct Caso {
    const char* linea;
    std::string error;
  };
  // Kinds are matched with their exact case. When there is no "do" with a string in it, or the
  // line is not an object, the name in the message is empty.
  const Caso casos[] = {
      {R"({"do":"STATUS"})", "pedido desconocido «STATUS»"},
      {R"(["status"])", "pedido desconocido «»"},
      {R"({"do":7})", "pedido desconocido «»"},
      {R"({})", "pedido desconocido «»"},
      // Store kinds refuse before looking at their arguments.
      {R"({"do":"read","hash":"abc"})", kSinAlmacen},
      {R"({"do":"blob","data":"!!"})", kSinAlmacen},
      {R"({"do":"missing","hashes":5})", kSinAlmacen},
      {R"({"do":"publish"})", kSinAlmacen},
      {R"({"do":"current","tree":"t"})", kSinAlmacen},
      {R"({"do":"history","tree":"t"})", kSinAlmacen},
      {R"({"do":"manifest","hash":1})", kSinAlmacen},
      {R"({"do":"rollback","tree":"t"})", kSinAlmacen},
  };
  for (const auto& c : casos) EXPECT_EQ(pedir(c.linea), json({{"error", c.error}})) << c.linea;

  // The last one is a complete request followed by more text, which counts as bad JSON too.
  for (const char* malo : {"", "{", "status", R"({"do":"status"} x)"}) {
    json r = pedir(malo);
    ASSERT_TRUE(r.contains("error")) << malo;
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("json: ")) << r;
  }
}

TEST_F(Protocolo, ExplainUsesTheServedConfigurationAndSkipsBadHeaders) {
  // One usable pair among four entries: a single name, a number as name and a bare string are
  // skipped, and the request is still answered.
  json r = pedir(R"({"do":"explain","url":"https://a.test/x","headers":[["Accept","*/*"],["solo"],[1,"2"],"x"]})");
  EXPECT_EQ(r["answer"], "responder");
  EXPECT_EQ(r["status"], 204);
  // Without "url" the path is "/": the host is then empty and no site answers.
  EXPECT_EQ(pedir(R"({"do":"explain"})")["answer"], "desviado");
}

// Reads, validates and explains kConfig without a server. The two results are dereferenced
// unchecked, so kConfig has to stay valid. The null given to MundoDisco goes with a configuration
// that names no store.
nlohmann::json explicar(std::string_view url, const Pares& cabeceras = {}) {
  base::prueba::CarpetaTemporal carpeta;
  carpeta.escribir("keldo.conf", kConfig);
  auto leida = leer_config(carpeta.ruta() / "keldo.conf");
  auto valida = keldo_core::validar::validar(*leida);
  keldo_red::disco::MundoDisco mundo(nullptr);
  return explicar_con(*valida, mundo, url, cabeceras);
}

TEST(ExplicarCon, AnswersStatusesHeadersAndTrace) {
  json r = explicar("https://a.test/x?y=1");
  EXPECT_EQ(r["answer"], "responder");
  EXPECT_EQ(r["status"], 204);
  // In the order the configuration lists them.
  EXPECT_EQ(r["encoding"], json::array({"zstd", "gzip"}));
  // A Header action without a value shows up as null next to its name.
  EXPECT_EQ(r["headers"], json::parse(R"([["X-Hola","sí"],["Server",null]])"));
  EXPECT_EQ(r["detail"], "Responder { codigo: 204, cuerpo: None, tipo: None }");
  ASSERT_GE(r["trace"].size(), 3u);
  for (const auto& l : r["trace"]) EXPECT_TRUE(l.is_string());
  // Members in name order, as the socket writes them.
  std::vector<std::string> claves;
  for (auto it = r.begin(); it != r.end(); ++it) claves.push_back(it.key());
  EXPECT_EQ(claves, (std::vector<std::string>{"answer", "detail", "encoding", "headers", "status", "trace"}));

  json redir = explicar("https://a.test/viejo");
  EXPECT_EQ(redir["answer"], "redirigir");
  EXPECT_EQ(redir["status"], 308);

  // No site has this name, so the answer is a 421 and not a fallback to the first site.
  json fuera = explicar("https://nadie.test/");
  EXPECT_EQ(fuera["answer"], "desviado");
  EXPECT_EQ(fuera["status"], 421);
}

TEST(ExplicarCon, OnlyLowerCaseHttpsIsTls) {
  // The sites are HTTPS sites: a request that did not count as TLS is sent there first.
  json tls = explicar("https://a.test/a?b=c");
  EXPECT_EQ(tls["answer"], "responder") << tls;
  // The scheme is compared with its case. HTTPS does not count as TLS, so the request gets a 308
  // to the https address with its path and query kept.
  json mayusculas = explicar("HTTPS://a.test/a?b=c");
  EXPECT_EQ(mayusculas["answer"], "redirigir") << mayusculas;
  EXPECT_EQ(mayusculas["detail"], "Redirigir { a: \"https://a.test/a?b=c\", codigo: 308 }");
  json pelado = explicar("a.test");  // a bare host: plain GET of "/"
  EXPECT_EQ(pelado["detail"], "Redirigir { a: \"https://a.test/\", codigo: 308 }");
}

}  // namespace
}  // namespace keldo::control
