// `new`, `check` and `build` end to end through start-up: exact standard output, standard
// error and exit status in en-US; the scaffold's files; the refusals of `new`; a built site
// checked by real XML and HTML checkers; building in place; a lazily built catalog.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>
#include <sstream>

#include "base/prueba.hpp"
#include "lokia_localize/diagnostico.hpp"
#include "lokia_localize/overrides.hpp"
#include "pelmo_cli/andamio.hpp"
#include "pelmo_cli/arranque.hpp"
#include "pelmo_cli/salida.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/validar.hpp"
#include "pelmo_publicar/diferencia.hpp"

namespace pelmo {
namespace {
namespace fs = std::filesystem;

// Each test gets its own empty folder, and the program runs inside the test process through
// `principal`, which hands back status, output and error as values. The language is set in this
// process's environment, so it has to be unset afterwards or it would leak into other tests.
class Verbos : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LANGUAGE", "en_US", 1);
    // `mkdtemp` writes the final name over the six X's, so it needs a mutable buffer; its result
    // points into that buffer and is copied into `tmp_` while the buffer still lives.
    std::string plantilla = (fs::temp_directory_path() / "pelmo-cli-XXXXXX").string();
    tmp_ = ::mkdtemp(plantilla.data());
  }
  void TearDown() override {
    ::unsetenv("LANGUAGE");
    // With an error code, a folder that cannot be fully removed does not throw out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  static Final pelmo(std::vector<std::string> args) {
    args.insert(args.begin(), "pelmo");
    return principal(args);
  }
  static std::string leer(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, not as a failure, so tests that care
    // whether it exists must check that apart.
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // The exit status of a shell command line.
  static int estado_de(const std::string& orden) {
    const int s = std::system(orden.c_str());
    // `system` returns a wait status, not an exit code. A shell ended by a signal gives -1, which
    // no exit status can equal.
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  static void escribir(const fs::path& p, std::string_view texto) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the next step reads it. An existing file is truncated.
    std::ofstream(p, std::ios::binary) << texto;
  }
  // Changes the first occurrence only. If the old text is missing, the assertion leaves just this
  // helper: the caller runs on with the file unedited, but the test is already marked as failed.
  static void reemplazar(const fs::path& p, std::string_view viejo, std::string_view nuevo) {
    std::string t = leer(p);
    const auto k = t.find(viejo);
    ASSERT_NE(k, std::string::npos) << viejo;
    escribir(p, t.replace(k, viejo.size(), nuevo));
  }
  // Every path below `carpeta` with its bytes.
  static std::map<std::string, std::string> contenido(const fs::path& carpeta) {
    std::map<std::string, std::string> m;
    // The walk does not enter linked folders, so a link that loops cannot trap it. Whatever is not
    // a regular file, a dangling link included, is recorded as "<folder>".
    for (const auto& e : fs::recursive_directory_iterator(carpeta))
      m[fs::relative(e.path(), carpeta).string()] = e.is_regular_file() ? leer(e.path()) : "<folder>";
    return m;
  }
  fs::path tmp_;
};

TEST_F(Verbos, NewThenCheck) {
  // Neither `a` nor `sitio` exists yet, so `new` has to create both levels.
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
  struct Caso {
    const char* ruta;
    std::size_t bytes;
  };
  // The rows must keep the order of `andamio::archivos()`, since the two lists are compared by
  // index. Editing a scaffold file means updating its byte count here; an accented letter counts
  // as two.
  const std::vector<Caso> tabla = {{"pelmo.toml", 1555},           {"templates/base.html", 364},
                                   {"templates/nav.html", 362},    {"templates/footer.html", 94},
                                   {"templates/post.html", 839},   {"templates/page.html", 241},
                                   {"templates/list.html", 646},   {"templates/home.html", 380},
                                   {"templates/404.html", 185},    {"assets/style.css", 2021},
                                   {"texts/es.toml", 163},         {"texts/en.toml", 139},
                                   {"content/page/about.md", 129}, {"content/page/about.en.md", 99},
                                   {"content/post/hola.md", 246},  {"content/post/hola.en.md", 188}};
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
    if (!std::string_view(a.ruta).ends_with(".en.md")) { EXPECT_EQ(leer(tmp_ / a.ruta), a.contenido) << a.ruta; }
  // Reading the folder back must give no defects and no validation findings, warnings included: a
  // new site starts with nothing to report.
  auto leido = pelmo_core::carpeta::leer(tmp_);
  ASSERT_TRUE(leido);
  EXPECT_TRUE(leido->defectos.empty());
  EXPECT_TRUE(pelmo_core::validar::validar(leido->proyecto).empty());
  for (const auto& e : leido->proyecto.entradas) {
    const auto* en = e.version("en");
    ASSERT_NE(en, nullptr);
    // The mark in a translation is the fingerprint of the entry it was made from, so a later
    // change to the base text leaves the two unequal. The base version itself carries no mark.
    EXPECT_EQ(en->traducido_de, pelmo_core::validar::huella(e, leido->proyecto.sitio)) << e.clave;
    EXPECT_EQ(e.version("es")->traducido_de, std::nullopt);
  }

  // A second marking finds every mark current and rewrites nothing.
  const fs::path en = tmp_ / "content/post/hola.en.md";
  const auto antes = fs::file_time_type::clock::now() - std::chrono::hours(24);
  // The file is dated a day back so that a rewrite, which would stamp it with the present, cannot
  // go unnoticed because it happened too soon after the first write.
  fs::last_write_time(en, antes);
  ASSERT_TRUE(andamio::marcar_traducciones(tmp_));
  EXPECT_EQ(fs::last_write_time(en), antes);
}

// HTML an author writes in the sample site (its post's `title_html`, a page's HTML body) reaches
// the built page as written only when the site file lets raw HTML through; otherwise the
// sanitizer keeps the markup and drops what would run.
TEST_F(Verbos, AuthorsHtmlFollowsTheRawHtmlSwitch) {
  constexpr std::string_view kTitulo = "<em>Hola</em><img src=x onerror=alert(1)>";
  constexpr std::string_view kCuerpo = "<p>Quiénes</p><script>alert(2)</script>";
  for (const bool crudo : {false, true}) {
    // Each setting gets a site of its own, so the edits of one pass never meet those of the other.
    const fs::path sitio = tmp_ / (crudo ? "crudo" : "saneado"), out = sitio / "publico";
    ASSERT_TRUE(andamio::crear(sitio));
    // The switch goes next to an existing key because in TOML a key appended at the end of the
    // file would belong to whichever table came last.
    if (crudo) reemplazar(sitio / "pelmo.toml", "author = \"Alguien\"\n", "author = \"Alguien\"\nraw_html = true\n");
    // Single quotes make a TOML literal string, so the markup needs no escapes.
    reemplazar(sitio / "content/post/hola.md", "title = \"Hola\"\n",
               "title = \"Hola\"\ntitle_html = '" + std::string(kTitulo) + "'\n");
    // The replaced text starts at the closing fence, which puts `form` inside the front matter and
    // the HTML after it as the body.
    reemplazar(sitio / "content/page/about.md", "+++\nQuiénes somos y qué hacemos acá.",
               "form = \"html\"\n+++\n" + std::string(kCuerpo));
    const Final f = pelmo({"build", sitio.string(), "--out", out.string()});
    ASSERT_EQ(f.estado, 0) << f.error;
    const std::string post = leer(out / "blog/hola/index.html"), pagina = leer(out / "acerca/index.html");
    // One comparison covers both settings: the markup must be found unchanged when `crudo` is true
    // and must not be found when it is false.
    EXPECT_EQ(post.find(kTitulo) != std::string::npos, crudo) << post;
    EXPECT_EQ(pagina.find(kCuerpo) != std::string::npos, crudo) << pagina;
    if (crudo) continue;
    EXPECT_EQ(post.find("onerror"), std::string::npos) << post;
    // The title must still be markup in the heading, with its image kept. Escaping the whole title
    // to text would also remove the handler's effect, but would fail here.
    EXPECT_NE(post.find("<h1><em>Hola</em><img"), std::string::npos) << post;
    EXPECT_EQ(pagina.find("<script>alert(2)"), std::string::npos) << pagina;
    EXPECT_NE(pagina.find("<p>Quiénes</p>"), std::string::npos) << pagina;
  }
}

// Each case puts one obstacle in an otherwise empty folder and compares the whole tree before and
// after. A refusal that came after some files had been written would fail, even if the obstacle
// itself was untouched.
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
      {"a dangling link",
       [](const fs::path& d) {
         fs::create_directories(d / "content/post");
         // The link's target does not exist, so a check that follows links would find nothing in
         // the way, and writing through it would create `fuera.md`. The link itself has to count
         // as an existing file.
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
  // A regular file already has this name, so no folder can be made there.
  Final f = pelmo({"new", (tmp_ / "archivo").string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_EQ(f.error.find("pelmo: "), 0u);
  // The first line feed is also the last character, so the error is exactly one line.
  EXPECT_EQ(f.error.find('\n'), f.error.size() - 1);
}

// `build` reads and validates as `check` does and stops at the same errors, writing nothing.
TEST_F(Verbos, CheckAndBuildPrintDefectsAndCountErrors) {
  ASSERT_TRUE(andamio::crear(tmp_));
  // Three errors (a missing required translation, an empty required field, a broken link)
  // and one warning (the English post is now stale).
  fs::remove(tmp_ / "content/page/about.en.md");
  // Removing the title has two effects: the required field is now empty, and the base entry no
  // longer matches the fingerprint stored in its English translation.
  reemplazar(tmp_ / "content/post/hola.md", "title = \"Hola\"\n", "");
  reemplazar(tmp_ / "content/post/hola.en.md", "(@about)", "(@nadie)");
  const fs::path out = tmp_ / "publico";
  for (const std::vector<std::string>& orden :
       {std::vector<std::string>{"check", tmp_.string()},
        std::vector<std::string>{"build", tmp_.string(), "--out", out.string()}}) {
    Final f = pelmo(orden);
    EXPECT_EQ(f.estado, 1) << orden[0];
    EXPECT_EQ(f.salida, "") << orden[0];
    std::vector<std::string> lineas;
    std::istringstream s(f.error);
    for (std::string l; std::getline(s, l);) lineas.push_back(l);
    // Three errors, one warning and the total. Errors come before warnings, so `hola.en.md`
    // appears twice, first for its broken link and then as stale. The total counts errors only.
    ASSERT_EQ(lineas.size(), 5u) << f.error;
    EXPECT_EQ(lineas[0].rfind("  error: content/page/about.md: ", 0), 0u);
    EXPECT_EQ(lineas[1], "  error: content/post/hola.md [title]: required and empty");
    EXPECT_EQ(lineas[2].rfind("  error: content/post/hola.en.md: ", 0), 0u);
    EXPECT_EQ(lineas[3].rfind("  warning: content/post/hola.en.md: ", 0), 0u);
    EXPECT_EQ(lineas[4], "pelmo: 3 errors");
  }
  EXPECT_FALSE(fs::exists(out));

  // One error takes the singular.
  escribir(tmp_ / "content/page/about.en.md", "+++\nslug = \"about\"\ntitle = \"About\"\n+++\nx\n");
  // The rewritten translation and the restored title settle two of the three errors. The link to
  // `@nadie` is the one left.
  reemplazar(tmp_ / "content/post/hola.md", "state =", "title = \"Hola\"\nstate =");
  Final f = pelmo({"check", tmp_.string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_TRUE(f.error.ends_with("\npelmo: 1 error\n")) << f.error;

  // An error only the projection finds (a template naming a field no type has) stops the
  // build before anything is written; the validation warning is not shown a second time.
  reemplazar(tmp_ / "content/post/hola.en.md", "(@nadie)", "(@about)");
  // The link was mended first, so validation has no errors left and the build gets as far as the
  // projection, where the unknown field is found.
  reemplazar(tmp_ / "templates/post.html", "{{entry.title}}", "{{entry.nope}}");
  EXPECT_EQ(pelmo({"check", tmp_.string()}).error, pelmo({"build", tmp_.string(), "--out", out.string()}).error);
  f = pelmo({"build", tmp_.string(), "--out", out.string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_EQ(f.salida, "");
  // The three lines are the warning, the template error and the total. A warning reported by both
  // validation and projection would make a fourth.
  EXPECT_EQ(std::count(f.error.begin(), f.error.end(), '\n'), 3) << f.error;
  // The template error must start right after the first line feed, that is, on the second line,
  // below the warning.
  EXPECT_EQ(f.error.find("  error: templates/post.html"), f.error.find('\n') + 1) << f.error;
  EXPECT_TRUE(f.error.ends_with("\npelmo: 1 error\n")) << f.error;
  EXPECT_FALSE(fs::exists(out));
}

// "ok" from check means the site builds: what only compiling the templates finds fails both,
// with the same lines.
TEST_F(Verbos, CheckFailsWhereBuildFails) {
  struct Caso {
    const char* archivo;
    const char* viejo;
    const char* nuevo;
  };
  // In order: a tag that is never closed, the end of a section that was never opened, an asset the
  // scaffold does not have, and a partial that includes itself.
  for (const Caso& c : std::vector<Caso>{
           {"templates/footer.html", "</html>", "</html>{{site.name"},
           {"templates/footer.html", "</footer>", "</footer>{{/nada}}"},
           {"templates/base.html", "{{@ style.css}}", "{{@ nope.css}}"},
           {"templates/footer.html", "</footer>", "</footer>{{> footer}}"},
       }) {
    // The replacement text tells the cases apart but holds slashes and braces, so its hash serves
    // as the folder name.
    const fs::path sitio = tmp_ / std::to_string(std::hash<std::string>{}(std::string(c.nuevo)));
    ASSERT_TRUE(andamio::crear(sitio));
    reemplazar(sitio / c.archivo, c.viejo, c.nuevo);
    const fs::path out = sitio / "publico";
    Final revisado = pelmo({"check", sitio.string()});
    Final construido = pelmo({"build", sitio.string(), "--out", out.string()});
    EXPECT_EQ(construido.estado, 1) << c.nuevo;
    EXPECT_EQ(revisado.estado, 1) << c.nuevo;
    EXPECT_EQ(revisado.salida, "") << c.nuevo;
    // The whole error text is compared, so a defect that only one verb reports, or reports in
    // another place, fails the test.
    EXPECT_EQ(revisado.error, construido.error) << c.nuevo;
    EXPECT_FALSE(fs::exists(out)) << c.nuevo;
  }
}

// The warning is validation's: the projection hands it back, and it is still shown once.
TEST_F(Verbos, CheckAndBuildWithWarningsOnlySucceed) {
  ASSERT_TRUE(andamio::crear(tmp_));
  // Only the base post's body changes. The translation keeps the fingerprint of the old text,
  // which makes it stale without any edit of its own.
  reemplazar(tmp_ / "content/post/hola.md", "Esta es la primera", "Esta es, sí, la primera");
  const fs::path out = tmp_ / "publico";
  const std::vector<std::pair<std::vector<std::string>, std::string>> casos = {
      {{"check", tmp_.string()}, "ok: 2 entries in 2 types, 2 languages\n"},
      {{"build", tmp_.string(), "--out", out.string()}, "20 files in " + out.string() + "\n"}};
  for (const auto& [orden, salida] : casos) {
    Final f = pelmo(orden);
    EXPECT_EQ(f.estado, 0) << orden[0];
    EXPECT_EQ(f.salida, salida);
    EXPECT_EQ(f.error.rfind("  warning: content/post/hola.en.md: ", 0), 0u) << f.error;
    // A single line feed means the warning was shown once and no error total followed it.
    EXPECT_EQ(std::count(f.error.begin(), f.error.end(), '\n'), 1) << f.error;
  }
}

TEST_F(Verbos, CheckOfWhatIsNoPlainSite) {
  // The folder does not exist. The report names the site file it could not read and closes with a
  // sentence in place of an error count.
  Final f = pelmo({"check", (tmp_ / "nada").string()});
  EXPECT_EQ(f.estado, 1);
  EXPECT_EQ(f.salida, "");
  EXPECT_EQ(f.error.rfind("  error: pelmo.toml", 0), 0u) << f.error;
  EXPECT_TRUE(f.error.ends_with("\npelmo: the folder cannot be read\n")) << f.error;

  // Only the exact kind "static" is a mirror.
  ASSERT_TRUE(andamio::crear(tmp_));
  // With a capital S the site is still handled as an ordinary one, and the scaffold's content
  // passes the check as before.
  reemplazar(tmp_ / "pelmo.toml", "author = \"Alguien\"\n", "author = \"Alguien\"\nkind = \"Static\"\n");
  EXPECT_EQ(pelmo({"check", tmp_.string()}).estado, 0);
}

// A mirror's pages, assets and media are its output, byte for byte; hidden and "_" entries
// and the site file are left out, the forms texts and "_redirects" added.
TEST_F(Verbos, MirrorChecksAndBuilds) {
  const fs::path espejo = tmp_ / "espejo", out = tmp_ / "publico";
  escribir(espejo / "pelmo.toml",
           "name = \"E\"\nurl = \"https://e.example\"\nkind = \"static\"\n[[languages]]\ncode = \"en\"\n");
  // Both references resolve: `blog/` through the `index.html` in that folder, and `/media/a.png`
  // from the top of the mirror.
  const std::string indice = "<!doctype html><title>E</title><a href=\"blog/\">b</a><img src=\"/media/a.png\">";
  // Seen from `blog/`, `../index.html` exists, `falta.png` does not, and `../../x` climbs above
  // the mirror's top. That makes the two broken references; the report keeps the query string as
  // it was written.
  const std::string entrada = "<p><a href=\"../index.html\">i</a><img src=\"falta.png?v=1\"><a href=\"../../x\">x</a>";
  escribir(espejo / "index.html", indice);
  escribir(espejo / "blog" / "index.html", entrada);
  // The length is explicit because the bytes include a zero, where a plain conversion would stop.
  // Seven takes the six bytes written plus the literal's own closing zero.
  escribir(espejo / "media" / "a.png", std::string("\x89PNG\0\xff", 7));
  escribir(espejo / "pelmo-forms.js", "//");
  escribir(espejo / "_redirects", "/viejo /nuevo 301\n");
  escribir(espejo / ".git" / "config", "x");
  // If this folder were walked, its page would raise the count from two to three and its file
  // would reach the output.
  escribir(espejo / "_borradores" / "b.html", "x");
  fs::create_directory_symlink("..", espejo / "blog" / "arriba");  // a loop the walk must end

  Final f = pelmo({"check", espejo.string()});
  // Broken references are warnings, so they leave the exit status at 0.
  EXPECT_EQ(f.estado, 0) << f.error;
  EXPECT_EQ(f.salida, "ok: 2 pages, 2 broken references\n");
  EXPECT_EQ(f.error,
            "  warning: blog/index.html: broken reference: falta.png?v=1\n"
            "  warning: blog/index.html: broken reference: ../../x\n");

  f = pelmo({"build", espejo.string(), "--out", out.string()});
  EXPECT_EQ(f.estado, 0) << f.error;
  // The six are the two pages, the image, `pelmo-forms.js`, `_redirects` and the added
  // `pelmo-forms.json`.
  EXPECT_EQ(f.salida, "6 files in " + out.string() + "\n");
  const auto hechos = contenido(out);
  std::map<std::string, std::string> archivos;
  // `contenido` lists folders too; they are dropped here so that the size can be compared with the
  // number the build printed.
  for (const auto& [rel, bytes] : hechos)
    if (bytes != "<folder>") archivos[rel] = bytes;
  EXPECT_EQ(archivos.size(), 6u);
  EXPECT_EQ(archivos["index.html"], indice);
  EXPECT_EQ(archivos["blog/index.html"], entrada);
  EXPECT_EQ(archivos["media/a.png"], std::string("\x89PNG\0\xff", 7));
  EXPECT_EQ(archivos["_redirects"], "/viejo /nuevo 301\n");
  EXPECT_EQ(archivos["pelmo-forms.json"],
            R"({"mail":{"body":"A message came in from %page% on %site%:","subject":"New message from %site%"},"version":1})");
  EXPECT_TRUE(archivos.contains("pelmo-forms.js"));

  // A page that cannot be read stops the build, naming it.
  if (::geteuid() != 0) {
    // Root can read a file whatever its mode, so the removed permissions only cause the failure
    // for other users.
    fs::permissions(espejo / "index.html", fs::perms::none);
    f = pelmo({"build", espejo.string(), "--out", (tmp_ / "otra").string()});
    EXPECT_EQ(f.estado, 1);
    EXPECT_NE(f.error.find((espejo / "index.html").string() + ": Permission denied"), std::string::npos) << f.error;
  }
}

TEST_F(Verbos, BuiltSitePassesXmlAndHtmlCheckers) {
  const fs::path d = tmp_ / "sitio", out = tmp_ / "publico";
  ASSERT_EQ(pelmo({"new", d.string()}).estado, 0);
  Final b = pelmo({"build", d.string(), "--out", out.string()});
  EXPECT_EQ(b.estado, 0);
  EXPECT_EQ(b.salida, "20 files in " + out.string() + "\n");
  EXPECT_EQ(b.error, "");
  const auto archivos = contenido(out);
  // The number the build printed is checked against the files really on disk.
  EXPECT_EQ(std::count_if(archivos.begin(), archivos.end(), [](const auto& a) { return a.second != "<folder>"; }), 20);
  // Readers comment on paragraphs: the post's first is its body's, not its date line.
  const auto parrafos = pelmo_publicar::diferencia::parrafos(archivos.at("blog/hola/index.html"));
  ASSERT_FALSE(parrafos.empty());
  EXPECT_TRUE(parrafos.front().starts_with("Esta es la primera entrada.")) << parrafos.front();

  // The checkers are optional tools. The skip comes after the checks that do not need them, so
  // those run on every machine.
  if (estado_de("command -v xmllint >/dev/null && command -v tidy >/dev/null") != 0)
    GTEST_SKIP() << "xmllint or tidy is missing (scripts/install-deps installs them)";
  std::size_t xml = 0, html = 0;
  for (const auto& [rel, bytes] : archivos) {
    const std::string ruta = (out / rel).string();
    if (rel.ends_with(".xml") || rel.ends_with(".atom")) {
      ++xml;
      // `--noout` keeps the parsed document from being printed; the status is 0 only when the file
      // parses as XML.
      EXPECT_EQ(estado_de("xmllint --noout '" + ruta + "'"), 0) << rel;
    } else if (rel.ends_with(".html")) {
      ++html;
      // Status 1 is warnings only (an implied <body>, for one); 2 is errors.
      EXPECT_LT(estado_de("tidy -errors -q '" + ruta + "' 2>/dev/null"), 2) << rel;
    }
  }
  EXPECT_EQ(xml, 5u);  // two feeds per language and the sitemap
  // The two counts keep the loop honest: if the files changed extension, it would check nothing
  // and still pass. Together they cover 16 of the 20 files.
  EXPECT_EQ(html, 11u);
}

TEST_F(Verbos, BuildWritesInPlaceAndNamesWhatItDidNotMake) {
  const fs::path d = tmp_ / "sitio", out = tmp_ / "publico";
  ASSERT_EQ(pelmo({"new", d.string()}).estado, 0);
  ASSERT_EQ(pelmo({"build", d.string(), "--out", out.string()}).estado, 0);
  const std::string pagina = leer(out / "blog/hola/index.html");
  // Both language versions go, so the second build no longer has the entry at all, while its pages
  // still lie in the output folder.
  fs::remove(d / "content/post/hola.md");
  fs::remove(d / "content/post/hola.en.md");

  Final b = pelmo({"build", d.string(), "--out", out.string()});
  EXPECT_EQ(b.estado, 0);
  // Removing the post takes four files off the twenty: its page and its tag's page, in each
  // language. Those same four are then listed as leftovers, in path order.
  std::string esperada = "16 files in " + out.string() + "\n";
  for (const char* rel : {"blog/hola/index.html", "blog/tag/inicio/index.html", "en/blog/hello/index.html",
                          "en/blog/tag/start/index.html"})
    esperada += "  ⚠ " + (out / rel).string() + " was not made by this build: it stays published until you delete it\n";
  EXPECT_EQ(b.salida, esperada);
  EXPECT_EQ(b.error, "");
  // The leftover page keeps its bytes: the build reports it but neither deletes nor rewrites it.
  EXPECT_EQ(leer(out / "blog/hola/index.html"), pagina);

  // Twenty are named; the rest are counted.
  for (int k = 0; k < 25; ++k) escribir(out / "viejo" / (std::to_string(k) + ".html"), "x");
  b = pelmo({"build", d.string(), "--out", out.string()});
  EXPECT_EQ(b.estado, 0);
  std::vector<std::string> lineas;
  std::istringstream s(b.salida);
  for (std::string l; std::getline(s, l);) lineas.push_back(l);
  // The four earlier leftovers and these 25 make 29. Twenty are named and nine counted, so the
  // output is the summary, twenty lines and the closing line: 22.
  ASSERT_EQ(lineas.size(), 22u) << b.salida;
  EXPECT_TRUE(
      std::all_of(lineas.begin() + 1, lineas.end() - 1, [](const std::string& l) { return l.starts_with("  ⚠ "); }));
  EXPECT_EQ(lineas.back(), "  … 9 more files that this build did not make");
}

// A large photo gets narrower copies and a `srcset`, encoded once into the site's cache;
// with `responsive_images = false` the pages go out as projected.
TEST_F(Verbos, BuildShipsImageVariantsUnlessSwitchedOff) {
  const fs::path d = tmp_ / "sitio";
  ASSERT_EQ(pelmo({"new", d.string()}).estado, 0);
  fs::create_directories(d / "media");
  // The noise image has one band, and joining it three times gives a colour JPEG 1200 pixels wide.
  // The test needs the `vips` command: without it, it fails here and does not skip.
  ASSERT_EQ(estado_de("cd " + d.string() + "/media && vips gaussnoise n.v 1200 300 >/dev/null && "
                      "vips bandjoin 'n.v n.v n.v' 'foto.jpg[Q=95]' && rm n.v"), 0);
  // The old text is read in full while the arguments are evaluated, before `escribir` opens and
  // truncates the same file.
  escribir(d / "content/post/hola.md", leer(d / "content/post/hola.md") + "\n\n![una foto](/media/foto.jpg)\n");

  const fs::path out = tmp_ / "publico";
  ASSERT_EQ(pelmo({"build", d.string(), "--out", out.string()}).estado, 0);
  // Copies are made at 512 and 1024, both narrower than the 1200 of the original, which closes the
  // `srcset` as its widest choice.
  EXPECT_TRUE(fs::exists(out / "media/foto.pv512.jpg"));
  EXPECT_TRUE(fs::exists(out / "media/foto.pv1024.jpg"));
  EXPECT_NE(leer(out / "blog/hola/index.html")
                .find("srcset=\"/media/foto.pv512.jpg 512w, /media/foto.pv1024.jpg 1024w, /media/foto.jpg 1200w\""),
            std::string::npos);
  // The site's own cache holds one file per narrower width, apart from the output folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(d / ".pelmo/variantes"), fs::directory_iterator()), 2);
  const auto primera = contenido(out);
  ASSERT_EQ(pelmo({"build", d.string(), "--out", out.string()}).estado, 0);
  // The second build starts with the cache filled and must still give the same bytes throughout.
  EXPECT_EQ(contenido(out), primera);

  reemplazar(d / "pelmo.toml", "url = \"https://ejemplo.org\"", "url = \"https://ejemplo.org\"\nresponsive_images = false");
  // A new output folder is needed: builds do not delete what they did not make, so the copies from
  // before would still be in `publico`.
  const fs::path sin = tmp_ / "sin";
  ASSERT_EQ(pelmo({"build", d.string(), "--out", sin.string()}).estado, 0);
  EXPECT_FALSE(fs::exists(sin / "media/foto.pv512.jpg"));
  EXPECT_EQ(leer(sin / "blog/hola/index.html").find("srcset"), std::string::npos);
}

TEST_F(Verbos, BuildLeavesDraftsOutUnlessAsked) {
  const fs::path d = tmp_ / "sitio";
  ASSERT_EQ(pelmo({"new", d.string()}).estado, 0);
  // Only the base file is edited. The state is the entry's, so the English version has to follow
  // without a change to its own file.
  reemplazar(d / "content/post/hola.md", "state = \"published\"", "state = \"draft\"");
  struct Caso {
    std::vector<std::string> extra;
    const char* archivos;
    bool con_borrador;
  };
  // A draft holds back four files, the same ones that are lost when the post is deleted;
  // `--drafts` brings the count back to twenty.
  for (const Caso& c : {Caso{{}, "16", false}, Caso{{"--drafts"}, "20", true}}) {
    // The number of extra arguments, 0 or 1, ends the folder name, so neither pass sees the
    // other's files.
    const fs::path out = tmp_ / ("publico" + std::to_string(c.extra.size()));
    std::vector<std::string> orden = {"build", d.string(), "--out", out.string()};
    orden.insert(orden.end(), c.extra.begin(), c.extra.end());
    Final b = pelmo(orden);
    EXPECT_EQ(b.estado, 0);
    EXPECT_EQ(b.salida, std::string(c.archivos) + " files in " + out.string() + "\n");
    EXPECT_EQ(fs::exists(out / "blog/hola/index.html"), c.con_borrador);
    EXPECT_EQ(fs::exists(out / "en/blog/hello/index.html"), c.con_borrador);
  }
}

TEST_F(Verbos, BuildNeverWritesThroughALinkInTheOutput) {
  const fs::path d = tmp_ / "sitio", out = tmp_ / "publico", afuera = tmp_ / "afuera";
  ASSERT_EQ(pelmo({"new", d.string()}).estado, 0);
  escribir(afuera / "index.html", "mío");
  fs::create_directories(out);
  fs::create_directory_symlink(afuera, out / "blog");
  // Two links lead out of the output folder, one standing for a folder and one for a file, both
  // aimed at places the build wants to write to.
  fs::create_symlink(afuera / "index.html", out / "index.html");
  const auto antes = contenido(afuera);
  // The first round has both links in place and checks only that the build stops. Then the folder
  // link is removed, which leaves its target alone, so the second round must stop at the file
  // link.
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    Final b = pelmo({"build", d.string(), "--out", out.string()});
    EXPECT_EQ(b.estado, 1);
    EXPECT_EQ(b.salida, "");
    EXPECT_EQ(b.error.rfind("pelmo: ", 0), 0u) << b.error;
    EXPECT_EQ(contenido(afuera), antes);
    // Without the folder link, the file link stops the build, named.
    if (vuelta == 0)
      fs::remove(out / "blog");
    else
      EXPECT_EQ(b.error.rfind("pelmo: " + (out / "index.html").string() + ": ", 0), 0u) << b.error;
  }
}

// Files are read, pages rendered and written on all CPUs: the output, the defect lines and
// their order are those of a build on one thread. The verb runs once confined to one CPU and
// once free; then each step again with eight threads.
TEST_F(Verbos, BuildIsTheSameOnOneThreadAndOnEight) {
  const fs::path d = tmp_ / "sitio";
  ASSERT_EQ(pelmo({"new", d.string()}).estado, 0);
  for (int k = 0; k < 80; ++k) {
    // Seven tags are shared by eighty entries, and the days run from 10 to 27 before starting
    // again, as entry 17 has day 27 and entry 18 day 10. Many entries therefore share a date, and
    // their order cannot rest on the date alone.
    const std::string n = std::to_string(k), etiqueta = "e" + std::to_string(k % 7);
    escribir(d / "content/post" / ("p" + n + ".md"),
             "+++\ntitle = \"Entrada " + n + "\"\nstate = \"published\"\ndate = 2025-01-" + std::to_string(10 + k % 18) +
                 "\ntags = [\"" + etiqueta + "\"]\n+++\n## Parte " + n + "\n\nTexto *" + n + "* con [un enlace](@hola).\n");
    // Warnings, one or two per translation: a date in a translation, a state outside the base.
    escribir(d / "content/post" / ("p" + n + ".en.md"),
             "+++\ntitle = \"Post " + n + "\"\n" + (k % 2 ? "date = 2025-02-01\n" : "state = \"draft\"\n") +
                 "tags = [\"t" + std::to_string(k % 5) + "\"]\n+++\nText " + n + ".\n");
  }
  escribir(d / "content/post/nota.txt", "not an entry");

  Final uno;
  {
    base::prueba::EnUnaCpu una;
    // If the process could not be confined to one CPU, both builds would run alike and comparing
    // them would show nothing.
    ASSERT_TRUE(una.fijada());
    uno = pelmo({"build", d.string(), "--out", (tmp_ / "uno").string()});
  }
  const Final libre = pelmo({"build", d.string(), "--out", (tmp_ / "libre").string()});
  ASSERT_EQ(uno.estado, 0) << uno.error;
  // With more than eighty warning lines there is enough output for a change of order between
  // threads to show.
  EXPECT_GT(std::count(uno.error.begin(), uno.error.end(), '\n'), 80) << uno.error;
  EXPECT_EQ(libre.error, uno.error);
  // The two summaries name different folders, so only the part before " in " is compared, the file
  // count.
  EXPECT_EQ(libre.salida.substr(0, libre.salida.find(" in ")), uno.salida.substr(0, uno.salida.find(" in ")));
  const auto archivos = contenido(tmp_ / "uno");
  EXPECT_EQ(contenido(tmp_ / "libre"), archivos);

  // Joining the defects in order into one text makes a changed order fail just as a changed
  // message does.
  auto renglones = [](const std::vector<pelmo_core::Defecto>& v) {
    std::string s;
    for (const auto& x : v) s += x.renglon("en-US") + "\n";
    return s;
  };
  // The thread count is passed outright, so eight threads are used even on a machine with fewer
  // CPUs.
  auto leido_1 = pelmo_core::carpeta::leer(d, 1), leido_8 = pelmo_core::carpeta::leer(d, 8);
  ASSERT_TRUE(leido_1 && leido_8);
  EXPECT_EQ(renglones(leido_8->defectos), renglones(leido_1->defectos));
  // The loop below walks both lists with one index, so different sizes must stop the test first.
  ASSERT_EQ(leido_8->proyecto.entradas.size(), leido_1->proyecto.entradas.size());
  for (std::size_t k = 0; k < leido_1->proyecto.entradas.size(); ++k) {
    const auto &a = leido_1->proyecto.entradas[k], &b = leido_8->proyecto.entradas[k];
    EXPECT_EQ(std::tie(a.tipo, a.clave, a.estado), std::tie(b.tipo, b.clave, b.estado));
    ASSERT_EQ(a.versiones.size(), b.versiones.size());
    // The sizes already match, and `at` throws on a language that is missing, so both entries must
    // have the same languages as well as the same bodies.
    for (const auto& [idioma, v] : a.versiones) EXPECT_EQ(b.versiones.at(idioma).cuerpo, v.cuerpo);
  }
  // Projection and writing continue from the project read with eight threads, so all three steps
  // are parallel before the result is compared with the one-CPU build.
  auto salida = pelmo_proyectar::proyectar(leido_8->proyecto, {.hilos = 8});
  ASSERT_TRUE(salida);
  ASSERT_TRUE(escribir_salida(*salida, tmp_ / "ocho", 8));
  EXPECT_EQ(contenido(tmp_ / "ocho"), archivos);
}

// Bundles are only built when something localized is shown: with a broken override for every
// locale, any bundle built warns. Run in a child so the broken overrides stay there.
TEST_F(Verbos, VersionBuildsNoCatalog) {
  // The counter is read straight after `--version`, where it must be 0, and again after a `check`
  // that has to print a message, where it must be above 0. The second reading proves that the
  // broken overrides do warn; without it, a zero would mean nothing. The counter is static so that
  // the lambda can reach it without a capture. The child's verdict leaves through `_Exit` as its
  // status, 0 for success.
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
