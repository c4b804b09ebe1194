// `new` and `check` end to end through start-up: exact standard output, standard error and
// exit status in en-US; the scaffold's files; the refusals of `new`; a lazily built catalog.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "lokia_localize/diagnostico.hpp"
#include "lokia_localize/overrides.hpp"
#include "pelmo_cli/andamio.hpp"
#include "pelmo_cli/arranque.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/validar.hpp"

namespace pelmo {
namespace {
namespace fs = std::filesystem;

class Verbos : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LANGUAGE", "en_US", 1);
    std::string plantilla = (fs::temp_directory_path() / "pelmo-cli-XXXXXX").string();
    tmp_ = ::mkdtemp(plantilla.data());
  }
  void TearDown() override {
    ::unsetenv("LANGUAGE");
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  static Final pelmo(std::vector<std::string> args) {
    args.insert(args.begin(), "pelmo");
    return principal(args);
  }
  static std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static void escribir(const fs::path& p, std::string_view texto) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << texto;
  }
  static void reemplazar(const fs::path& p, std::string_view viejo, std::string_view nuevo) {
    std::string t = leer(p);
    const auto k = t.find(viejo);
    ASSERT_NE(k, std::string::npos) << viejo;
    escribir(p, t.replace(k, viejo.size(), nuevo));
  }
  // Every path below `carpeta` with its bytes.
  static std::map<std::string, std::string> contenido(const fs::path& carpeta) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(carpeta))
      m[fs::relative(e.path(), carpeta).string()] = e.is_regular_file() ? leer(e.path()) : "<folder>";
    return m;
  }
  fs::path tmp_;
};

TEST_F(Verbos, NewThenCheck) {
  const std::string d = (tmp_ / "a" / "sitio").string();
  Final n = pelmo({"new", d});
  EXPECT_EQ(n.estado, 0);
  EXPECT_EQ(n.salida, "created " + d + " — try it with `pelmo preview " + d + "`\n");
  EXPECT_EQ(n.error, "");

  Final c = pelmo({"check", d});
  EXPECT_EQ(c.estado, 0);
  EXPECT_EQ(c.salida, "ok: 2 entries in 2 types, 2 languages\n");
  EXPECT_EQ(c.error, "");
}

TEST_F(Verbos, ScaffoldFilesAndTranslationMarks) {
  struct Caso { const char* ruta; std::size_t bytes; };
  const std::vector<Caso> tabla = {
      {"pelmo.toml", 1555},           {"templates/base.html", 284}, {"templates/nav.html", 362},
      {"templates/footer.html", 94},  {"templates/post.html", 835}, {"templates/page.html", 241},
      {"templates/list.html", 646},   {"templates/home.html", 380}, {"templates/404.html", 185},
      {"assets/style.css", 1796},     {"texts/es.toml", 163},       {"texts/en.toml", 139},
      {"content/page/about.md", 129}, {"content/page/about.en.md", 99}, {"content/post/hola.md", 246},
      {"content/post/hola.en.md", 188}};
  const auto archivos = andamio::archivos();
  ASSERT_EQ(archivos.size(), tabla.size());
  for (std::size_t k = 0; k < tabla.size(); ++k) {
    EXPECT_EQ(archivos[k].ruta, tabla[k].ruta);
    EXPECT_EQ(archivos[k].contenido.size(), tabla[k].bytes) << tabla[k].ruta;
    // Page templates end at their closing partial; every other file with a line feed.
    const bool pagina = archivos[k].contenido.ends_with("{{> footer}}");
    EXPECT_TRUE(pagina || archivos[k].contenido.ends_with("\n")) << tabla[k].ruta;
  }

  ASSERT_TRUE(andamio::crear(tmp_));
  // Untranslated files are written exactly; the translations gained their mark and nothing else.
  for (const andamio::Archivo& a : archivos)
    if (!std::string_view(a.ruta).ends_with(".en.md")) EXPECT_EQ(leer(tmp_ / a.ruta), a.contenido) << a.ruta;
  auto leido = pelmo_core::carpeta::leer(tmp_);
  ASSERT_TRUE(leido);
  EXPECT_TRUE(leido->defectos.empty());
  EXPECT_TRUE(pelmo_core::validar::validar(leido->proyecto).empty());
  for (const auto& e : leido->proyecto.entradas) {
    const auto* en = e.version("en");
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(en->traducido_de, pelmo_core::validar::huella(e, leido->proyecto.sitio)) << e.clave;
    EXPECT_EQ(e.version("es")->traducido_de, std::nullopt);
  }

  // A second marking finds every mark current and rewrites nothing.
  const fs::path en = tmp_ / "content/post/hola.en.md";
  const auto antes = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(en, antes);
  ASSERT_TRUE(andamio::marcar_traducciones(tmp_));
  EXPECT_EQ(fs::last_write_time(en), antes);
}

TEST_F(Verbos, NewNeverOverwrites) {
  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> preparar;
    std::function<std::string(const fs::path&)> mensaje;
  };
  const std::vector<Caso> casos = {
      {"site file", [](const fs::path& d) { escribir(d / "pelmo.toml", "name = \"x\"\n"); },
       [](const fs::path& d) { return d.string() + " is already a site (it has pelmo.toml): not overwriting it"; }},
      {"site file as a folder", [](const fs::path& d) { fs::create_directories(d / "pelmo.toml"); },
       [](const fs::path& d) { return d.string() + " is already a site (it has pelmo.toml): not overwriting it"; }},
      {"a template", [](const fs::path& d) { escribir(d / "templates/post.html", "mío"); },
       [](const fs::path& d) { return (d / "templates/post.html").string() + " already exists: not overwriting it"; }},
      {"a dangling link", [](const fs::path& d) {
         fs::create_directories(d / "content/post");
         fs::create_symlink(d / "fuera.md", d / "content/post/hola.md");
       },
       [](const fs::path& d) { return (d / "content/post/hola.md").string() + " already exists: not overwriting it"; }},
  };
  for (const Caso& c : casos) {
    const fs::path d = tmp_ / c.nombre;
    fs::create_directories(d);
    c.preparar(d);
    const auto antes = contenido(d);
    Final f = pelmo({"new", d.string()});
    EXPECT_EQ(f.estado, 1) << c.nombre;
    EXPECT_EQ(f.salida, "") << c.nombre;
    EXPECT_EQ(f.error, "pelmo: " + c.mensaje(d) + "\n") << c.nombre;
    EXPECT_EQ(contenido(d), antes) << c.nombre;
  }
  EXPECT_FALSE(fs::exists(tmp_ / "a dangling link" / "fuera.md"));

  // A folder that cannot be created is the system's error alone.
  escribir(tmp_ / "archivo", "x");
  Final f = pelmo({"new", (tmp_ / "archivo").string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_EQ(f.error.find("pelmo: "), 0u);
  EXPECT_EQ(f.error.find('\n'), f.error.size() - 1);
}

TEST_F(Verbos, CheckPrintsDefectsAndCountsErrors) {
  ASSERT_TRUE(andamio::crear(tmp_));
  // Three errors (a missing required translation, an empty required field, a broken link)
  // and one warning (the English post is now stale).
  fs::remove(tmp_ / "content/page/about.en.md");
  reemplazar(tmp_ / "content/post/hola.md", "title = \"Hola\"\n", "");
  reemplazar(tmp_ / "content/post/hola.en.md", "(@about)", "(@nadie)");
  Final f = pelmo({"check", tmp_.string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_EQ(f.salida, "");
  std::vector<std::string> lineas;
  std::istringstream s(f.error);
  for (std::string l; std::getline(s, l);) lineas.push_back(l);
  ASSERT_EQ(lineas.size(), 5u) << f.error;
  EXPECT_EQ(lineas[0].rfind("  error: content/page/about.md: ", 0), 0u);
  EXPECT_EQ(lineas[1], "  error: content/post/hola.md [title]: required and empty");
  EXPECT_EQ(lineas[2].rfind("  error: content/post/hola.en.md: ", 0), 0u);
  EXPECT_EQ(lineas[3].rfind("  warning: content/post/hola.en.md: ", 0), 0u);
  EXPECT_EQ(lineas[4], "pelmo: 3 errors");

  // One error takes the singular.
  escribir(tmp_ / "content/page/about.en.md", "+++\nslug = \"about\"\ntitle = \"About\"\n+++\nx\n");
  reemplazar(tmp_ / "content/post/hola.md", "state =", "title = \"Hola\"\nstate =");
  f = pelmo({"check", tmp_.string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_TRUE(f.error.ends_with("\npelmo: 1 error\n")) << f.error;
}

TEST_F(Verbos, CheckWithWarningsOnlySucceeds) {
  ASSERT_TRUE(andamio::crear(tmp_));
  reemplazar(tmp_ / "content/post/hola.md", "Esta es la primera", "Esta es, sí, la primera");
  Final f = pelmo({"check", tmp_.string()});
  EXPECT_EQ(f.estado, 0);
  EXPECT_EQ(f.salida, "ok: 2 entries in 2 types, 2 languages\n");
  EXPECT_EQ(f.error.rfind("  warning: content/post/hola.en.md: ", 0), 0u) << f.error;
  EXPECT_EQ(std::count(f.error.begin(), f.error.end(), '\n'), 1);
}

TEST_F(Verbos, CheckOfWhatIsNoPlainSite) {
  Final f = pelmo({"check", (tmp_ / "nada").string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_EQ(f.salida, "");
  EXPECT_EQ(f.error.rfind("  error: pelmo.toml", 0), 0u) << f.error;
  EXPECT_TRUE(f.error.ends_with("\npelmo: the folder cannot be read\n")) << f.error;

  // Only the exact kind "static" is a mirror, which this build cannot check yet.
  ASSERT_TRUE(andamio::crear(tmp_));
  reemplazar(tmp_ / "pelmo.toml", "author = \"Alguien\"\n", "author = \"Alguien\"\nkind = \"Static\"\n");
  EXPECT_EQ(pelmo({"check", tmp_.string()}).estado, 0);
  const fs::path espejo = tmp_ / "espejo";
  escribir(espejo / "pelmo.toml", "name = \"E\"\nurl = \"https://e.example\"\nkind = \"static\"\n[[languages]]\ncode = \"es\"\n");
  f = pelmo({"check", espejo.string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_EQ(f.salida, "");
  EXPECT_EQ(f.error, "pelmo: " + espejo.string() +
                         " is a mirrored site (kind = \"static\"): checking mirrors is not available in this build yet\n");
}

// Bundles are only built when something localized is shown: with a broken override for every
// locale, any bundle built warns. Run in a child so the broken overrides stay there.
TEST_F(Verbos, VersionBuildsNoCatalog) {
  EXPECT_EXIT(
      {
        static int avisos = 0;
        lokia_localize::set_diagnostico([](const lokia_localize::Aviso&) { ++avisos; });
        ::setenv("XDG_CONFIG_HOME", (tmp_ / "config").c_str(), 1);
        lokia_localize::set_system_overrides_dir(tmp_ / "etc");
        for (const char* locale : {"es-PE", "en-US", "qu-PE"}) (void)lokia_localize::register_override(locale, "{{{");
        const Final v = pelmo({"--version"});
        const int tras_version = avisos;
        (void)pelmo({"check", (tmp_ / "nada").string()});
        std::_Exit(v.salida == "pelmo 0.1.0\n" && tras_version == 0 && avisos > 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pelmo
