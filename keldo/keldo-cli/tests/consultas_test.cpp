/*
 * Runs the explain and ctl commands, from their arguments to the printed text. Explain works
 * either on the configuration file or, live, through the control socket; ctl goes through the
 * socket. The fixture can open that socket inside the test process, so the same question can be
 * asked both ways and the answers compared.
 */
#include "keldo_cli/consultas.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/prueba.hpp"
#include "servido_prueba.hpp"

namespace keldo {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The first route wants the header X-Modo with the value raro and answers 418; requests without it
// fall to the second and get 204. The status therefore tells whether the header was understood.
constexpr const char* kConfig = R"((listen: [(address: "127.0.0.1:8080")], sites: [(names: ["a.test"], routes: [
      (match: (header: [("X-Modo", "raro")]), actions: [Respond(status: 418)]),
      (actions: [Respond(status: 204)]),
    ])]))";

class Consultas : public ::testing::Test {
 protected:
  void SetUp() override { carpeta_.escribir("keldo.conf", kConfig); }
  // Not called from SetUp, because some tests first need the socket to be absent. The caller has
  // to hold on to the returned listener while it makes live requests.
  base::Resultado<std::unique_ptr<control::Escucha>, std::string> servir() {
    control_ = prueba::control_de(config_);
    return control::escuchar(socket_, control_);
  }
  Explain explain(std::string url, std::vector<std::string> headers, bool live) {
    return Explain{std::move(url), config_, live, socket_, std::move(headers)};
  }

  // The two paths are built from carpeta_, so it must be declared before them.
  base::prueba::CarpetaTemporal carpeta_;
  fs::path config_ = carpeta_ / "keldo.conf";
  fs::path socket_ = carpeta_ / "control.sock";
  std::shared_ptr<control::Control> control_;
};

TEST_F(Consultas, ExplainPrintsTheTraceAndTheDecisionLocallyAndLive) {
  std::ostringstream local;
  // The blanks around raro have to be trimmed, or the route would not match and the answer would
  // be 204.
  ASSERT_TRUE(explicar(explain("https://a.test/x", {"X-Modo:  raro "}, false), local));
  const std::string texto = local.str();
  EXPECT_TRUE(texto.ends_with("\n→ 418 responder  Responder { codigo: 418, cuerpo: None, tipo: None }\n")) << texto;
  // The ending checked above accounts for two newlines; a third shows that at least one trace line
  // comes before the decision.
  EXPECT_GE(std::count(texto.begin(), texto.end(), '\n'), 3);

  auto escucha = servir();
  ASSERT_TRUE(escucha) << escucha.error();
  std::ostringstream vivo;
  ASSERT_TRUE(explicar(explain("https://a.test/x", {"X-Modo:  raro "}, true), vivo));
  // The live answer must be the same text to the last character.
  EXPECT_EQ(vivo.str(), texto);

  // Without the header the second route answers; a 404 or 500 is only printed, never a failure.
  std::ostringstream otro;
  ASSERT_TRUE(explicar(explain("https://a.test/x", {"sin dos puntos"}, false), otro));
  EXPECT_TRUE(otro.str().ends_with("→ 204 responder  Responder { codigo: 204, cuerpo: None, tipo: None }\n"));
}

TEST_F(Consultas, ExplainFailures) {
  std::ostringstream out;
  carpeta_.escribir(
      "malo.conf",
      R"((sites: [(names: ["a"], routes: [(actions: [Respond(status: 2)]), (actions: [Respond(status: 3)])])]))");
  // Two routes with impossible statuses give two problems, joined by "; " in one message.
  auto invalida = explicar(Explain{"https://a/", carpeta_ / "malo.conf", false, socket_, {}}, out);
  ASSERT_FALSE(invalida);
  EXPECT_NE(invalida.error().find("; "), std::string::npos) << invalida.error();  // every problem, one line

  auto sin_archivo = explicar(Explain{"https://a/", carpeta_ / "no.conf", false, socket_, {}}, out);
  ASSERT_FALSE(sin_archivo);
  EXPECT_TRUE(sin_archivo.error().starts_with((carpeta_ / "no.conf").string() + ": "));

  // A store that cannot be opened (a file stands where its folder would be).
  carpeta_.escribir("archivo", "x");
  carpeta_.escribir("con_almacen.conf",
                    "(store: Some(\"" + (carpeta_ / "archivo/store").string() +
                        "\"), sites: [(names: [\"a\"], routes: [(actions: [Respond(status: 204)])])])");
  auto sin_almacen = explicar(Explain{"https://a/", carpeta_ / "con_almacen.conf", false, socket_, {}}, out);
  ASSERT_FALSE(sin_almacen);
  EXPECT_TRUE(sin_almacen.error().ends_with("Not a directory")) << sin_almacen.error();

  // Live never falls back to the file, even a readable one.
  auto sin_servidor = explicar(explain("https://a.test/", {}, true), out);
  ASSERT_FALSE(sin_servidor);
  EXPECT_TRUE(sin_servidor.error().ends_with(" (¿está corriendo `keldo serve`?)"));
  // The failures above share this stream, so one check covers them all: none printed anything.
  EXPECT_EQ(out.str(), "");
}

TEST_F(Consultas, CtlPrintsTheReplyAndFailsOnRefusals) {
  std::ostringstream nada;
  // Asked before servir, so the socket file does not exist yet.
  auto sin_servidor = controlar(Ctl{Ctl::Orden::Status, socket_}, nada);
  ASSERT_FALSE(sin_servidor);
  EXPECT_EQ(sin_servidor.error(), socket_.string() + ": No such file or directory (¿está corriendo `keldo serve`?)");
  EXPECT_EQ(nada.str(), "");

  auto escucha = servir();
  ASSERT_TRUE(escucha) << escucha.error();
  std::ostringstream estado;
  ASSERT_TRUE(controlar(Ctl{Ctl::Orden::Status, socket_}, estado));
  // The reply is indented by two spaces with its keys in alphabetical order.
  EXPECT_EQ(estado.str(), R"({
  "certificates": [],
  "listening": [
    "127.0.0.1:8080",
    "[::1]:8080"
  ],
  "log_lines_lost": 7,
  "sites": [
    {
      "names": [
        "a.test"
      ],
      "routes": 2
    }
  ],
  "trees": [],
  "version": 1
}
)");

  std::ostringstream bien;
  ASSERT_TRUE(controlar(Ctl{Ctl::Orden::Reload, socket_}, bien));
  EXPECT_EQ(bien.str(), "{\n  \"ok\": true,\n  \"version\": 2\n}\n");

  // Breaks the file under a running server: the reload is refused, the reply with its errors is
  // still printed, and the command returns a failure of its own.
  carpeta_.escribir("keldo.conf", "(");
  std::ostringstream mal;
  auto r = controlar(Ctl{Ctl::Orden::Reload, socket_}, mal);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "el servidor dijo que no");
  EXPECT_TRUE(json::parse(mal.str()).contains("errors")) << mal.str();  // printed before failing
}

TEST(Cabeceras, FromTheCommandLine) {
  // Each text is split at its first colon, so "X-B: a:b" keeps a:b as its value. "sin" has no
  // colon and is dropped, which leaves five pairs out of six texts. Unicode blanks are trimmed
  // like ASCII ones, and an empty name is kept.
  std::vector<std::string> textos = {" Accept : text/html ",      "X-A:", "sin", "X-B: a:b",
                                     "\u00a0X-C\u3000:\tv\u2003", ":v"};
  control::Pares esperado = {{"Accept", "text/html"}, {"X-A", ""}, {"X-B", "a:b"}, {"X-C", "v"}, {"", "v"}};
  EXPECT_EQ(pares_de_cabeceras(textos), esperado);
}

}  // namespace
}  // namespace keldo
