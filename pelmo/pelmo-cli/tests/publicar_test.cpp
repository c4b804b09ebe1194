// `pelmo publish` end to end through start-up, into a local store in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "pelmo_cli/arranque.hpp"
#include "servidor_control.hpp"

namespace pelmo {
namespace {
namespace fs = std::filesystem;
using keldo_arbol::manifiesto::Semilla;

// Runs the command line inside the test process through `principal` and checks exit status,
// printed text and what ends up in the store. Each test starts from a fresh temporary folder in
// which SetUp makes a site with `pelmo new` and writes a seed file; `publicar` then builds the
// command, and the test adds the destination. That destination is a local store, a control server
// inside the test, or a real `keldo` child process. Where the test can reach the store, it opens
// it and compares the current manifest with the printed hash.
class Publicar : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LANGUAGE", "en_US", 1);
    ASSERT_EQ(pelmo({"new", sitio.string()}).estado, 0);
    semilla.fill(7);
    // The 32 seed bytes become 64 hex digits. Mode 0600 matters: a seed that others can read adds
    // a warning to standard error, as the last test shows.
    base::prueba::escribir(clave, base::hex(semilla) + "\n");
    ::chmod(clave.c_str(), 0600);
  }
  void TearDown() override { ::unsetenv("LANGUAGE"); }

  static Final pelmo(std::vector<std::string> args) {
    args.insert(args.begin(), "pelmo");
    return principal(args);
  }
  // The base command names no destination, so `mas` has to bring `--store` or `--control`.
  Final publicar(std::vector<std::string> mas = {}) {
    std::vector<std::string> args{"publish", sitio.string(), "--tree", "t", "--key", clave.string()};
    args.insert(args.end(), mas.begin(), mas.end());
    return pelmo(args);
  }

  // `dir` must stay the first member: the paths below are built from it, and members are
  // initialised in declaration order.
  base::prueba::CarpetaTemporal dir;
  fs::path sitio = dir.ruta() / "D";
  fs::path clave = dir.ruta() / "K";
  fs::path almacen = dir.ruta() / "S";
  Semilla semilla;
};

TEST_F(Publicar, AUnAlmacenLocalYLuegoSinCambios) {
  auto primero = publicar({"--store", almacen.string(), "--note", "n1"});
  ASSERT_EQ(primero.estado, 0) << primero.error;
  std::smatch m;
  // `regex_match` has to cover the whole output, so an extra line fails too. Groups: 1 the hash, 2
  // the files, 3 the new blobs.
  ASSERT_TRUE(std::regex_match(primero.salida, m,
                               std::regex(R"(published t ([0-9a-f]{64}) \((\d+) files, (\d+) new blobs\)\n)")))
      << primero.salida;
  const std::string hash = m[1];
  EXPECT_GT(std::stoi(m[2]), 0);
  EXPECT_GT(std::stoi(m[3]), 0);

  // No `--note` this time, and it still counts as unchanged: a different note alone does not make
  // a new version, and "n1" stays in the store.
  auto segundo = publicar({"--store", almacen.string()});
  ASSERT_EQ(segundo.estado, 0) << segundo.error;
  EXPECT_EQ(segundo.salida, "no changes: t is still at " + hash + "\n");

  // The stored manifest is signed by the seed's key: a store that allows only that key takes it.
  auto tienda = *keldo_arbol::almacen::Almacen::abrir(almacen);
  auto vigente = tienda->vigente("t");
  ASSERT_TRUE(vigente);
  EXPECT_EQ(vigente->hash.hex(), hash);
  EXPECT_EQ(vigente->manifiesto->nota, "n1");
  EXPECT_EQ(vigente->manifiesto->inmutables, std::vector<std::string>{"/assets/*"});
  auto firmado = tienda->manifiesto(vigente->hash);
  ASSERT_TRUE(firmado);
  tienda->autorizar({{"t", {base::hex(keldo_arbol::manifiesto::clave_publica(semilla))}}});
  EXPECT_TRUE(tienda->verificar_firmado("t", firmado->firmado));
  Semilla otra;
  otra.fill(8);
  // `autorizar` replaces the keys of "t" rather than adding to them: the signature accepted just
  // above is now refused.
  tienda->autorizar({{"t", {base::hex(keldo_arbol::manifiesto::clave_publica(otra))}}});
  EXPECT_FALSE(tienda->verificar_firmado("t", firmado->firmado));
}

TEST_F(Publicar, LasPaginasDeMiembrosVanASuPropioArbol) {
  for (const char* archivo : {"content/page/about.md", "content/page/about.en.md"}) {
    std::string texto = base::prueba::leer_todo(sitio / archivo);
    // The key goes in right after the first line, ahead of what the page's header already holds.
    // Both languages are marked, so no version of the page stays public.
    texto.insert(texto.find('\n') + 1, "access = \"members\"\n");
    base::prueba::escribir(sitio / archivo, texto);
  }
  auto r = publicar({"--store", almacen.string()});
  ASSERT_EQ(r.estado, 0) << r.error;
  // `.` does not match a newline, so this fixes exactly two lines, the public tree first.
  EXPECT_TRUE(
      std::regex_match(r.salida, std::regex("published t [0-9a-f]{64} .*\npublished t-members [0-9a-f]{64} .*\n")))
      << r.salida;
  auto tienda = *keldo_arbol::almacen::Almacen::abrir(almacen);
  for (const auto& [ruta, entrada] : tienda->vigente("t-members")->manifiesto->entradas) {
    EXPECT_TRUE(entrada.variantes.empty()) << ruta;
    // Other paths may be in both trees; only those containing "about" must be missing from the
    // public one.
    EXPECT_FALSE(tienda->vigente("t")->manifiesto->entradas.contains(ruta) && ruta.find("about") != std::string::npos)
        << ruta;
  }
}

TEST_F(Publicar, PorElSocketDeControl) {
  auto tienda = *keldo_arbol::almacen::Almacen::abrir(almacen);
  tienda->autorizar({{"t", {base::hex(keldo_arbol::manifiesto::clave_publica(semilla))}}});
  const fs::path socket = dir.ruta() / "control.sock";
  std::string hash;
  {
    // The inner block ends this server's life before another one takes the same socket path. The
    // second run then finds "no changes" through a new server, so that knowledge comes from the
    // store.
    control_prueba::Servidor s(socket, control_prueba::con_almacen(*tienda));
    auto r = publicar({"--control", socket.string()});
    ASSERT_EQ(r.estado, 0) << r.error;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(r.salida, m, std::regex(R"(published t ([0-9a-f]{64}) \(\d+ files, \d+ new blobs\)\n)")))
        << r.salida;
    hash = m[1];
    EXPECT_EQ(tienda->vigente("t")->hash.hex(), hash);
  }
  control_prueba::Servidor s(socket, control_prueba::con_almacen(*tienda));
  auto r = publicar({"--control", socket.string()});
  ASSERT_EQ(r.estado, 0) << r.error;
  EXPECT_EQ(r.salida, "no changes: t is still at " + hash + "\n");
}

// The real server, when this build has it: `keldo serve` with a store that allows the seed's key.
TEST_F(Publicar, AUnKeldoServeAndando) {
  const fs::path keldo = fs::path(TEST_BIN_DIR) / "keldo";
  if (!fs::exists(keldo)) GTEST_SKIP() << "no keldo program at " << keldo << "; build the keldo target";
  base::prueba::escribir(dir.ruta() / "www/index.html", "hola\n");
  // Port 0 lets the system pick a free one; the test itself talks only through the control socket.
  base::prueba::escribir(dir.ruta() / "keldo.conf",
                         "(listen: [(address: \"127.0.0.1:0\")], store: Some(\"" + almacen.string() +
                             "\"), trees: {\"t\": [\"" + base::hex(keldo_arbol::manifiesto::clave_publica(semilla)) +
                             "\"]}, sites: [(names: [\"*\"], tls: Off, routes: [(actions: [Files(root: \"" +
                             (dir.ruta() / "www").string() + "\")])])])");
  const fs::path socket = dir.ruta() / "control.sock";
  pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  // If `execl` fails, `_exit` ends the child without running the exit handlers and buffers it
  // copied from the test process.
  if (hijo == 0) {
    std::string conf = (dir.ruta() / "keldo.conf").string(), sock = socket.string();
    ::freopen("/dev/null", "w", stdout);
    ::execl(keldo.c_str(), "keldo", "serve", "--config", conf.c_str(), "--control", sock.c_str(), nullptr);
    ::_exit(127);
  }
  // Waits at most 500 × 10 ms, about 5 s, for the socket to appear.
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) ::usleep(10000);

  // All three runs are collected before any ASSERT: a failed one returns from the test at once and
  // would leave the child running.
  auto primero = publicar({"--control", socket.string()});
  auto segundo = publicar({"--control", socket.string()});
  auto ajeno =
      pelmo({"publish", sitio.string(), "--tree", "otro", "--key", clave.string(), "--control", socket.string()});
  ::kill(hijo, SIGTERM);
  ::waitpid(hijo, nullptr, 0);

  ASSERT_EQ(primero.estado, 0) << primero.error;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(primero.salida, m, std::regex(R"(published t ([0-9a-f]{64}) .*\n)"))) << primero.salida;
  EXPECT_EQ(segundo.salida, "no changes: t is still at " + std::string(m[1]) + "\n");
  EXPECT_EQ(ajeno.estado, 1);
  // This text is Spanish even with LANGUAGE set to en_US.
  EXPECT_EQ(ajeno.error, "pelmo: el árbol «otro» no está declarado en la config\n");
}

TEST_F(Publicar, Fallas) {
  auto sin_servidor = publicar({"--control", (dir.ruta() / "no.sock").string()});
  EXPECT_EQ(sin_servidor.estado, 1);
  EXPECT_TRUE(sin_servidor.error.starts_with("pelmo: " + (dir.ruta() / "no.sock").string() + ": "))
      << sin_servidor.error;
  EXPECT_NE(sin_servidor.error.find("(¿está corriendo `keldo serve`?)"), std::string::npos);

  // 63 digits, one short of the 64 that make 32 bytes. The seed is refused before the store
  // records anything for "t".
  base::prueba::escribir(clave, std::string(63, 'a'));
  auto corta = publicar({"--store", almacen.string()});
  EXPECT_EQ(corta.estado, 1);
  EXPECT_EQ(corta.error, "pelmo: " + clave.string() + ": not a 32-byte hex seed (`keldo keygen` makes one)\n");
  EXPECT_FALSE(fs::exists(almacen / "sitios" / "t"));

  auto sin_archivo = pelmo(
      {"publish", sitio.string(), "--tree", "t", "--key", (dir.ruta() / "nada").string(), "--store", almacen.string()});
  EXPECT_EQ(sin_archivo.estado, 1);
}

TEST_F(Publicar, UnaSemillaQueOtrosLeenSeUsaConAviso) {
  ::chmod(clave.c_str(), 0644);
  auto r = publicar({"--store", almacen.string()});
  ASSERT_EQ(r.estado, 0) << r.error;
  // A warning: on standard error, so the result line alone is on standard output.
  EXPECT_TRUE(r.error.starts_with("  ⚠ " + clave.string() + " can be read by others (mode 0644)")) << r.error;
  EXPECT_TRUE(r.salida.starts_with("published t ")) << r.salida;
}

}  // namespace
}  // namespace pelmo
