// The design tools from outside, through espejo-dev: one fixture mirror taken through palette,
// colour change, inventory, family change and web fonts from a stand-in of the service, then
// restored to its first version; and kill -9 in the middle of a colour change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "pelmo_espejo/espejo.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the test's own environment.
extern char** environ;

namespace pelmo_espejo {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;
using base::prueba::leer_todo;
using nlohmann::json;

const std::string kDev = TEST_BIN_DIR "/espejo-dev";

// Quotes for the shell that runs the command line. The text must not contain a single quote, which
// would end the quoting early.
std::string citar(const std::string& s) { return "'" + s + "'"; }

// Empty output is read as JSON null, and a bad exit code is recorded without stopping the test.
// Objects are dumped with their keys sorted and no blanks, so callers can compare whole texts.
json correr(const std::string& argumentos) {
  const auto e = base::prueba::ejecutar(kDev + " " + argumentos);
  EXPECT_EQ(e.codigo, 0) << argumentos;
  return json::parse(e.salida.empty() ? "null" : e.salida);
}

// Every walked file of a mirror with its bytes.
std::map<std::string, std::string> contenido(const fs::path& raiz) {
  std::map<std::string, std::string> r;
  for (const auto& [ruta, camino] : archivos(raiz, std::nullopt)) r[ruta] = leer_todo(camino);
  return r;
}

// The steps build on each other: each command works on what the previous one left in raiz, while
// v1 stays untouched as the reference for comparisons and for the final restore.
TEST(Guion, DesignToolsThroughEspejoDevThenARestore) {
  CarpetaTemporal t;
  const fs::path fijo = fs::path(FIXTURES_DIR) / "diseno";
  const fs::path raiz = t / "espejo", v1 = t / "v1", servicio = fijo / "servicio";
  fs::copy(fijo / "espejo", raiz, fs::copy_options::recursive);
  fs::copy(fijo / "espejo", v1, fs::copy_options::recursive);
  const std::string r = citar(raiz.string());

  EXPECT_EQ(correr("paleta " + r).dump(),
            R"([{"color":"#ff0000","count":6,"files":2},{"color":"#333333","count":2,"files":1},)"
            R"({"color":"#fe0000","count":1,"files":1},{"color":"#ffffff","count":1,"files":1}])");

  // The colour is matched exactly but in either letter case: the six uses of #ff0000 change, and
  // the neighbouring #fe0000 is not counted among them.
  EXPECT_EQ(correr("color " + r + " '#FF0000' '#00ff00'").dump(),
            R"({"reemplazos":6,"rutas":["/css/site.css","/index.html"]})");
  // The copy kept before writing equals v1 because this is the first change made to the mirror.
  EXPECT_EQ(leer_todo(raiz / ".pelmo/antes/css/site.css"), leer_todo(v1 / "css/site.css"));
  EXPECT_EQ(correr("paleta " + r)[0]["color"], "#00ff00");
  EXPECT_EQ(leer_todo(raiz / "js/app.js"), leer_todo(v1 / "js/app.js"));
  EXPECT_EQ(leer_todo(raiz / "_borradores/viejo.css"), leer_todo(v1 / "_borradores/viejo.css"));

  std::map<std::string, json> familias;
  // Keyed by name so that the checks don't depend on list order. A family that is absent reads as
  // null and fails its comparison.
  for (const json& f : correr("tipografias " + r)) familias[f["family"]] = f;
  EXPECT_EQ(familias["Lato"]["google"], true);
  EXPECT_EQ(familias["Lato"]["role"], "text");
  EXPECT_EQ(familias["Playfair Display"]["files"], 2);
  EXPECT_EQ(familias["Playfair Display"]["role"], "titles");
  EXPECT_EQ(familias["Casa Mono"]["local"], true);
  EXPECT_EQ(familias["Georgia"]["system"], true);

  // The old name is found whatever its letter case; the new one is written as given, in quotes
  // because it has a space.
  EXPECT_EQ(correr("familia " + r + " 'playfair display' 'Open Sans'").dump(),
            R"({"reemplazos":2,"rutas":["/blog/post.html","/index.html"]})");
  EXPECT_NE(leer_todo(raiz / "blog/post.html").find("font-family: 'Open Sans'"), std::string::npos);

  // Lato is not asked for, yet it gets the first sheet because its address is already in use;
  // Inter gets the second. Arial gets no sheet and is not reported missing either, unlike the
  // unknown family.
  const json f = correr("fuentes " + r + " " + citar(servicio.string()) + " Inter Arial 'Nada Tal'");
  EXPECT_EQ(f["faltan"], json({"Nada Tal"}));
  EXPECT_EQ(f["fuentes"], 3);
  EXPECT_EQ(f["cambiados"], json({"/index.html", "/blog/post.html"}));
  ASSERT_EQ(f["hojas"].size(), 2u);
  EXPECT_EQ(f["hojas"][0][0], "https://fonts.googleapis.com/css2?family=Lato:wght@400;700&display=swap");
  const std::string lato = f["hojas"][0][1], inter = f["hojas"][1][1];
  // Font files named by the first 16 hex digits of their BLAKE3, as b3sum computes it.
  for (const char* fuente : {"fonts.gstatic.com/s/lato/v24/S6uyw4BMUTPHjx4wXg.woff2",
                             "fonts.gstatic.com/s/lato/v24/S6u9w4BMUTPHh6UVSwiPGQ.ttf"}) {
    // An outside program computes the hash, so the file names are not checked with the same code
    // that made them.
    const auto b3 = base::prueba::ejecutar("b3sum --no-names " + citar((servicio / fuente).string()));
    ASSERT_EQ(b3.codigo, 0);
    const std::string ext = fs::path(fuente).extension().string();
    EXPECT_EQ(leer_todo(raiz / "fonts" / (b3.salida.substr(0, 16) + ext)), leer_todo(servicio / fuente)) << fuente;
  }
  const std::string index = leer_todo(raiz / "index.html");
  // This prefix covers both fonts.googleapis.com and fonts.gstatic.com.
  EXPECT_EQ(index.find("fonts.g"), std::string::npos) << index;  // no address and no hint left
  EXPECT_NE(index.find("<link href=\"" + lato + "\" rel=\"stylesheet\">"), std::string::npos);
  EXPECT_NE(index.find("<link rel=\"stylesheet\" href=\"" + inter + "\">\n</HEAD>"), std::string::npos);
  EXPECT_NE(leer_todo(raiz / "blog/post.html").find(inter + "\">\n</head>"), std::string::npos);
  EXPECT_EQ(leer_todo(raiz / "css/site.css").find(inter), std::string::npos);

  // With every address now local, a second run without families must find nothing to fetch and
  // leave each byte alone.
  const auto antes = contenido(raiz);
  EXPECT_EQ(correr("fuentes " + r + " " + citar(servicio.string())).dump(),
            R"({"cambiados":[],"faltan":[],"fuentes":0,"hojas":[]})");
  EXPECT_EQ(contenido(raiz), antes);

  const json back = correr("restaurar " + r + " " + citar(v1.string()));
  EXPECT_EQ(back["escritos"], json({"/blog/post.html", "/css/site.css", "/index.html"}));
  // Three font files and two sheets were added since v1, which makes five to remove.
  EXPECT_EQ(back["quitados"].size(), 5u);
  EXPECT_EQ(contenido(raiz), contenido(v1));
  EXPECT_EQ(correr("restaurar " + r + " " + citar(v1.string())).dump(), R"({"escritos":[],"quitados":[]})");
}

// Exit code 1 is a refused value, while wrong usage gives 2, so these calls prove that the
// arguments were read and rejected. A service folder that cannot be read is no refusal: the family
// is listed under "faltan".
TEST(Guion, RefusalsAreErrorsOnStderr) {
  CarpetaTemporal t;
  t.escribir("v/_redirects", "/a /b");
  t.escribir("e/index.html", "x");
  EXPECT_EQ(base::prueba::ejecutar(kDev + " color " + citar(t.ruta().string()) + " red '#000' 2>/dev/null").codigo, 1);
  EXPECT_EQ(base::prueba::ejecutar(kDev + " familia " + citar(t.ruta().string()) + " Lato serif 2>/dev/null").codigo,
            1);
  EXPECT_EQ(base::prueba::ejecutar(kDev + " fuentes " + citar((t / "e").string()) + " /nada Lato").salida,
            R"({"cambiados":[],"faltan":["Lato"],"fuentes":0,"hojas":[]})"
            "\n");
}

// Starts the program without a shell, so the pid is that of espejo-dev itself and a signal reaches
// it directly. The first argument must be a path, since posix_spawn does not search PATH. Returns
// -1 on failure; otherwise the caller must wait for the child.
pid_t lanzar(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 1, "/dev/null", O_WRONLY, 0);
  if (::posix_spawn(&pid, argv[0], &acciones, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&acciones);
  return pid;
}

TEST(Guion, KillNineDuringAColourChangeLeavesEveryFileWhole) {
  CarpetaTemporal t;
  const fs::path raiz = t / "grande";
  // The text depends only on colour and number, so any file can be built again and compared whole.
  // Both colours have seven characters, so a half-done file could have the right size and still
  // match neither text.
  auto hoja = [](std::string_view color, int k) {
    std::string s = "/* hoja " + std::to_string(k) + " */\n";
    for (int i = 0; i < 400; ++i)
      s += ".c" + std::to_string(i) + " { color: " + std::string(color) + "; border: 1px solid #123456 }\n";
    return s;
  };
  constexpr int kArchivos = 600;
  for (int k = 0; k < kArchivos; ++k)
    base::prueba::escribir(raiz / ("d" + std::to_string(k % 10)) / (std::to_string(k) + ".css"), hoja("#aa0000", k));
  std::mt19937 azar(45);
  const char* colores[] = {"#aa0000", "#00bb00"};
  // Even rounds go from the first colour to the second and odd rounds back, each starting from
  // whatever mix the last kill left.
  for (int ronda = 0; ronda < 4; ++ronda) {
    const pid_t pid = lanzar({kDev, "color", raiz.string(), colores[ronda % 2], colores[(ronda + 1) % 2]});
    ASSERT_GT(pid, 0);
    // Wait until it has begun rewriting (or ended), then let it run a little further.
    const auto tope = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int estado = 0;
    bool termino = false;
    // The folder appears when the first copy is kept, just before the first file is replaced.
    while (!termino && !fs::exists(raiz / ".pelmo/antes") && std::chrono::steady_clock::now() < tope) {
      termino = ::waitpid(pid, &estado, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A child that ended has already been reaped by waitpid, and its pid may belong to another
    // process, so it must not be signalled.
    if (!termino) {
      std::this_thread::sleep_for(std::chrono::milliseconds(azar() % 300));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &estado, 0);
    }
    // The next round waits for this folder to appear; if it stayed, that wait would end at once.
    fs::remove_all(raiz / ".pelmo");
    int nuevos = 0;
    for (int k = 0; k < kArchivos; ++k) {
      const std::string s = leer_todo(raiz / ("d" + std::to_string(k % 10)) / (std::to_string(k) + ".css"));
      const bool viejo = s == hoja(colores[0], k), nuevo = s == hoja(colores[1], k);
      ASSERT_TRUE(viejo || nuevo) << "round " << ronda << ", file " << k << " has " << s.size() << " bytes";
      // Counts files in the second colour, which in odd rounds is the one being replaced.
      nuevos += nuevo;
    }
    RecordProperty("round" + std::to_string(ronda), nuevos);
  }
}

}  // namespace
}  // namespace pelmo_espejo
