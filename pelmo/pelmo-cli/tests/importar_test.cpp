// `pelmo import json-blog`: the exact files an export with awkward entries turns into, the
// notes in the order they arise, and a clean export that `pelmo check` accepts.
#include "pelmo_cli/importar.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include "base/prueba.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_cli/arranque.hpp"

namespace pelmo {
namespace {
namespace fs = std::filesystem;

class Importar : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("LANGUAGE", "en_US", 1); }
  void TearDown() override { ::unsetenv("LANGUAGE"); }
  static Final pelmo(std::vector<std::string> args) {
    args.insert(args.begin(), "pelmo");
    return principal(args);
  }
  static std::map<std::string, std::string> archivos(const fs::path& carpeta) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(carpeta))
      m[e.path().filename().string()] = base::prueba::leer_todo(e.path());
    return m;
  }
  base::prueba::CarpetaTemporal dir;
  const fs::path fijos = FIXTURES_DIR;
};

TEST_F(Importar, ArchivosYAvisosExactos) {
  lokia_localize::init();  // notes are made in the current locale, en-US here
  auto informe = importar::construir(fijos / "json-blog", dir.ruta());
  ASSERT_TRUE(informe) << informe.error();
  EXPECT_EQ(informe->entradas, 5u);
  EXPECT_EQ(informe->traducciones, 3u);
  EXPECT_EQ(informe->borradores, 1u);
  EXPECT_EQ(informe->avisos, (std::vector<std::string>{
                                 "primera: the field “vistas” was not brought over",
                                 "Hola Mundo.Ñ: the field “alfa” was not brought over",
                                 "Hola Mundo.Ñ: the field “zeta” was not brought over",
                                 "an entry without a slug",
                                 "an entry without a slug",
                                 "sin-cuerpo: its HTML body is missing",
                                 "sin-cuerpo: the English body is missing",
                                 "../fuera: its HTML body is missing",
                                 "../fuera: the English body is missing",
                             }));
  const std::map<std::string, std::string> esperados = {
      {"primera.md", "+++\nauthor = \"Ana\"\ncover = \"{{medios}}/p.jpg\"\ndate = 2024-03-05\ndescription = \"Desc\"\n"
                     "form = \"html\"\nlede = \"Una bajada\"\nposter = \"p.png\"\nsection = \"Notas\"\n"
                     "short_title = \"1ª\"\nslug = \"primera\"\nstate = \"published\"\ntags = [\"uno\", \"dos\"]\n"
                     "title = \"Primera\"\ntitle_html = \"<em>Primera</em>\"\nvideo = \"v.mp4\"\n+++\n"
                     "<p>Hola</p>\n<img src=\"{{media}}/a.png\"><img src=\"{{media}}/b.png\">\n"},
      {"primera.en.md", "+++\nform = \"html\"\nslug = \"first\"\ntags = []\ntitle = \"First\"\n+++\n<p>Hello</p>\n"},
      // Two slugs with one stem: the later entry's file stays.
      {"hola-mundo--.md", "+++\ndate = 2024-05-01T08:00:00\nform = \"html\"\nslug = \"hola mundo.ñ\"\n"
                          "state = \"published\"\ntitle = \"Pisa a la otra\"\n+++\n<p>Minúsculas</p>\n"},
      // Free text stays text; a "borrador" that is not a boolean publishes; "en": null still translates.
      {"sin-cuerpo.md", "+++\ndate = \"el martes pasado\"\nform = \"html\"\nslug = \"sin-cuerpo\"\n"
                        "state = \"published\"\ntitle = \"Sin cuerpo\"\n+++\n"},
      {"sin-cuerpo.en.md", "+++\nform = \"html\"\nslug = \"sin-cuerpo\"\n+++\n"},
      // A slug that climbs out never names a body file, though "entradas/../fuera.html" exists.
      {"---fuera.md", "+++\ndate = 2024-01-01\nform = \"html\"\nslug = \"../fuera\"\nstate = \"published\"\n"
                      "title = \"Fuera\"\n+++\n"},
      {"---fuera.en.md", "+++\nform = \"html\"\nslug = \"../fuera\"\n+++\n"},
  };
  EXPECT_EQ(archivos(dir / "content/post"), esperados);
}

TEST_F(Importar, VerboEnCarpetaNuevaPasaCheck) {
  const std::string sitio = (dir / "nuevo").string();
  Final f = pelmo({"import", "json-blog", (fijos / "json-blog-limpio").string(), sitio});
  ASSERT_EQ(f.estado, 0) << f.error;
  EXPECT_EQ(f.salida, "imported 2 entries (2 translations, 1 drafts) into " + sitio + "\n");
  EXPECT_EQ(f.error, "");
  // The scaffold's sample posts are gone; what the import wrote is all there is.
  std::vector<std::string> nombres;
  for (const auto& [nombre, texto] : archivos(dir / "nuevo/content/post")) nombres.push_back(nombre);
  EXPECT_EQ(nombres, (std::vector<std::string>{"cafe.en.md", "cafe.md", "lluvia.en.md", "lluvia.md"}));
  const std::string lluvia = base::prueba::leer_todo(dir / "nuevo/content/post/lluvia.md");
  EXPECT_NE(lluvia.find("date = 2024-04-01T10:30:00-05:00\n"), std::string::npos) << lluvia;
  EXPECT_NE(lluvia.find("state = \"draft\"\n"), std::string::npos);
  Final c = pelmo({"check", sitio});
  EXPECT_EQ(c.estado, 0) << c.error;

  // Into an existing site nothing is removed; notes go to standard error.
  Final otra = pelmo({"import", "json-blog", (fijos / "json-blog").string(), sitio});
  ASSERT_EQ(otra.estado, 0) << otra.error;
  EXPECT_TRUE(fs::exists(dir / "nuevo/content/post/cafe.md"));
  EXPECT_TRUE(otra.error.starts_with("  left out: primera: the field “vistas” was not brought over\n")) << otra.error;
  EXPECT_EQ(std::count(otra.error.begin(), otra.error.end(), '\n'), 9);
}

TEST_F(Importar, Fallas) {
  lokia_localize::init();  // the refusal of a list that is not one is in en-US here
  dir.escribir("vacio/entradas.json", "[]");
  dir.escribir("objeto/entradas.json", "{}");
  dir.escribir("roto/entradas.json", "[1,");
  auto vacio = importar::construir(dir / "vacio", dir / "s1");
  ASSERT_TRUE(vacio);
  EXPECT_EQ(vacio->entradas + vacio->traducciones + vacio->borradores + vacio->avisos.size(), 0u);
  EXPECT_TRUE(fs::is_directory(dir / "s1/content/post"));
  auto falta = importar::construir(dir / "nada", dir / "s2");
  ASSERT_FALSE(falta);
  EXPECT_EQ(falta.error(), (dir / "nada/entradas.json").string() + ": No such file or directory");
  auto objeto = importar::construir(dir / "objeto", dir / "s3");
  ASSERT_FALSE(objeto);
  EXPECT_EQ(objeto.error(), (dir / "objeto/entradas.json").string() + ": a JSON list of entries was expected");
  EXPECT_FALSE(importar::construir(dir / "roto", dir / "s3"));
  EXPECT_FALSE(fs::exists(dir / "s2"));
}

// The blog folder is outside input: links out of it, FIFOs and devices are never read; a body
// that cannot be read becomes the usual note, a list that cannot be read the system's text.
TEST_F(Importar, OnlyRegularFilesBeneathTheFolderAreRead) {
  lokia_localize::init();
  dir.escribir("fuera/secreto.html", "<p>secreto</p>");
  dir.escribir("fuera/entradas.json", R"([{"slug":"x"}])");
  dir.escribir("blog/entradas.json", R"([{"slug":"enlace"},{"slug":"tubo"},{"slug":"cero"},{"slug":"bien"}])");
  dir.escribir("blog/entradas/bien.html", "<p>bien</p>");
  fs::create_symlink(dir / "fuera/secreto.html", dir / "blog/entradas/enlace.html");
  ASSERT_EQ(::mkfifo((dir / "blog/entradas/tubo.html").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "blog/entradas/cero.html");
  auto informe = importar::construir(dir / "blog", dir / "s1");
  ASSERT_TRUE(informe) << informe.error();
  EXPECT_EQ(informe->entradas, 4u);
  EXPECT_EQ(informe->avisos, (std::vector<std::string>{"enlace: its HTML body is missing", "tubo: its HTML body is missing",
                                               "cero: its HTML body is missing"}));
  EXPECT_EQ(base::prueba::leer_todo(dir / "s1/content/post/bien.md").ends_with("+++\n<p>bien</p>"), true);
  EXPECT_EQ(base::prueba::leer_todo(dir / "s1/content/post/enlace.md").find("secreto"), std::string::npos);

  // The list itself, and the folders on the way to it and to the bodies.
  struct Caso {
    std::string nombre;
    std::function<void(const fs::path&)> preparar;
    std::string error;
  };
  for (const Caso& c : std::vector<Caso>{
           {"lista-enlace", [&](const fs::path& b) { fs::create_symlink(dir / "fuera/entradas.json", b / "entradas.json"); },
            "Too many levels of symbolic links"},
           {"lista-tubo", [](const fs::path& b) { ::mkfifo((b / "entradas.json").c_str(), 0600); }, "Invalid argument"},
           {"lista-cero", [](const fs::path& b) { fs::create_symlink("/dev/zero", b / "entradas.json"); },
            "Too many levels of symbolic links"},
           {"fuente-enlace", [&](const fs::path& b) {
              fs::create_directories(b / "scripts/blog");
              fs::create_directory_symlink(dir / "fuera", b / "scripts/blog/fuente");
            }, "No such file or directory"},
       }) {
    const fs::path b = dir / c.nombre;
    fs::create_directories(b);
    c.preparar(b);
    auto r = importar::construir(b, dir / ("s-" + c.nombre));
    ASSERT_FALSE(r) << c.nombre;
    EXPECT_EQ(r.error(), (b / "entradas.json").string() + ": " + c.error) << c.nombre;
  }
  dir.escribir("cuerpos-enlace/entradas.json", R"([{"slug":"secreto"}])");
  fs::create_directory_symlink(dir / "fuera", dir / "cuerpos-enlace/entradas");
  auto r = importar::construir(dir / "cuerpos-enlace", dir / "s2");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->avisos, std::vector<std::string>{"secreto: its HTML body is missing"});
}

}  // namespace
}  // namespace pelmo
