/*
 * Checks that a site folder can be brought back to a stored version. A version is a list of routes
 * with their contents; each route is first mapped to a place on disk, files that differ are
 * written, and files that the version lacks are removed. A callback sees the old content before a
 * file is replaced or removed and can stop the work. The tests compare the reported lists with the
 * disk afterwards, and also put links and special files in the way to check that the work stays
 * inside the site.
 */
#include "pelmo_espejo/restaurar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/prueba.hpp"
#include "pelmo_espejo/espejo.hpp"

namespace pelmo_espejo::restaurar {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;
using base::prueba::leer_todo;

// Keeps the old contents handed to the callback, with an optional failure at one call. The
// function captures this object by pointer, so it must still exist while restaurar runs.
struct Copias {
  std::vector<std::pair<std::string, std::string>> vistas;
  std::size_t fallar_en = 0;  // 1-based; 0 never
  AntesDeEscribir funcion() {
    return [this](std::string_view ruta, std::string_view actual) -> base::Resultado<void, ErrorES> {
      // Stored before the check, so the count includes the current call and matches the 1-based
      // number.
      vistas.emplace_back(ruta, actual);
      if (vistas.size() == fallar_en) return base::fallo(ErrorES{"sin copia"});
      return {};
    };
  }
};

// The mapping does not need the file to exist, since a restore also creates files.
TEST(EnDisco, RoutesAndRefusals) {
  CarpetaTemporal t;
  fs::create_directories(t / "sitio/pub");
  fs::create_directories(t / "sitio/media");
  const fs::path raiz = t / "sitio/pub", medios = t / "sitio/media";
  EXPECT_EQ(en_disco(raiz, medios, "/blog/post.html"), raiz / "blog" / "post.html");
  EXPECT_EQ(en_disco(raiz, medios, "//blog//post.html"), raiz / "blog" / "post.html");
  // With a media folder apart from the root, the /media prefix is dropped and the rest goes there.
  EXPECT_EQ(en_disco(raiz, medios, "/media/logo.png"), medios / "logo.png");
  // Without a name after it, /media is an ordinary name in the root.
  EXPECT_EQ(en_disco(raiz, medios, "/media"), raiz / "media");
  EXPECT_EQ(en_disco(raiz, std::nullopt, "/media/logo.png"), raiz / "media" / "logo.png");
  EXPECT_EQ(en_disco(raiz, t / "sitio/pub/media", "/media/logo.png"), raiz / "media" / "logo.png");
  // A media folder that does not exist is not used: the route falls back to the root.
  EXPECT_EQ(en_disco(raiz, t / "sitio/nada", "/media/logo.png"), raiz / "media" / "logo.png");
  // Refused are routes without a name, segments starting with a dot or an underscore at any depth,
  // pelmo.toml and a backslash. A single dot is refused as well, not dropped.
  for (const char* mala : {"/", "", "/_redirects", "/.htaccess", "/pelmo.toml", "/a/../b.html", "/a/./b.html",
                           "/a\\b.html", "/blog/_x/y.html", "/..", "/x/.pelmo/v"})
    EXPECT_FALSE(en_disco(raiz, medios, mala)) << mala;
}

TEST(Restaurar, WritesChangesRemovesStrangersAndKeepsWhatTheWalkSkips) {
  CarpetaTemporal t;
  t.escribir("index.html", "nuevo");
  t.escribir("blog/index.html", "cambiado");
  t.escribir("sobra.css", "x");
  t.escribir("pelmo-forms.json", "{}");
  t.escribir(".pelmo/versions/v", "copia");
  t.escribir("_borradores/b.html", "b");
  t.escribir("pelmo.toml", "name = 1");
  // One file that already matches, one that differs, and two that are missing along with their
  // folders.
  const std::vector<ArchivoVersion> v = {
      {"/index.html", "nuevo"}, {"/blog/index.html", "original"}, {"/a/b/c.css", "c"}, {"/media/logo.png", "png"}};
  Copias c;
  const auto r = restaurar(t.ruta(), std::nullopt, v, c.funcion());
  ASSERT_TRUE(r) << r.error().texto;
  // Written routes follow the order of the version, and removed ones follow the walk. The
  // unchanged index.html is in neither list.
  EXPECT_EQ(r->escritos, (std::vector<std::string>{"/blog/index.html", "/a/b/c.css", "/media/logo.png"}));
  EXPECT_EQ(r->quitados, (std::vector<std::string>{"/pelmo-forms.json", "/sobra.css"}));
  // Created files have no old content, so the callback is not called for them: three calls for
  // five changes.
  EXPECT_EQ(c.vistas, (std::vector<std::pair<std::string, std::string>>{
                          {"/blog/index.html", "cambiado"}, {"/pelmo-forms.json", "{}"}, {"/sobra.css", "x"}}));
  EXPECT_EQ(leer_todo(t / "blog/index.html"), "original");
  EXPECT_EQ(leer_todo(t / "a/b/c.css"), "c");
  EXPECT_EQ(leer_todo(t / "media/logo.png"), "png");
  EXPECT_FALSE(fs::exists(t / "sobra.css"));
  EXPECT_FALSE(fs::exists(t / "blog/index.pelmo-tmp"));
  // These are absent from the version but not removed, because the walk does not see them.
  for (const char* queda : {".pelmo/versions/v", "_borradores/b.html", "pelmo.toml"})
    EXPECT_TRUE(fs::exists(t / queda));

  // The folder now matches: nothing is called, nothing changes.
  Copias otra;
  // A second restore compares contents and finds no difference.
  const auto igual = restaurar(t.ruta(), std::nullopt, v, otra.funcion());
  ASSERT_TRUE(igual);
  EXPECT_TRUE(igual->escritos.empty());
  EXPECT_TRUE(igual->quitados.empty());
  EXPECT_TRUE(otra.vistas.empty());
}

TEST(Restaurar, FormsFileIsKeptButNeverCreatedAndMediaGoesOutside) {
  CarpetaTemporal t;
  t.escribir("pub/index.html", "i");
  fs::create_directories(t / "media");
  // The folder has no forms list, so the one in the version is passed over and is missing from the
  // written routes.
  const std::vector<ArchivoVersion> v = {{"/index.html", "i"}, {"/pelmo-forms.json", "{}"}, {"/media/logo.png", "png"}};
  // The callback is null here, and the media file goes beside the root instead of inside it.
  const auto r = restaurar(t / "pub", t / "media", v, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->escritos, (std::vector<std::string>{"/media/logo.png"}));
  EXPECT_FALSE(fs::exists(t / "pub/pelmo-forms.json"));
  EXPECT_EQ(leer_todo(t / "media/logo.png"), "png");
}

TEST(Restaurar, ARouteOutsideTheFolderStopsEverythingBeforeAnyChange) {
  for (const char* mala : {"/_redirects", "/.htaccess", "/pelmo.toml", "/a/../b.html", "/a\\b.html"}) {
    CarpetaTemporal t;
    t.escribir("index.html", "viejo");
    t.escribir("sobra.html", "x");
    // The bad route comes last on purpose: if routes were checked one by one while writing,
    // index.html would already be changed.
    const std::vector<ArchivoVersion> v = {{"/index.html", "nuevo"}, {mala, "r"}};
    Copias c;
    const auto r = restaurar(t.ruta(), std::nullopt, v, c.funcion());
    ASSERT_FALSE(r) << mala;
    EXPECT_EQ(r.error().texto, std::string(mala) + ": la ruta no cae adentro de la carpeta");
    // Not even the callback has run, so no copies are made for a restore that is refused.
    EXPECT_TRUE(c.vistas.empty());
    EXPECT_EQ(leer_todo(t / "index.html"), "viejo");
    EXPECT_TRUE(fs::exists(t / "sobra.html"));
  }
}

// Whatever stands at a place the restore reads, writes or removes (the media folder apart from
// the root or inside it, a folder of the root, a page, a media file), nothing outside the site is
// read, written or removed, and nothing waits: a link to a folder or a file outside, a FIFO, a
// link to /dev/zero.
TEST(Restaurar, NothingOutsideTheSiteIsReadWrittenOrRemoved) {
  // The place to be replaced, and the root handed to the restore; the media folder stays
  // sitio/media in every case.
  struct Caso {
    const char* lugar;
    const char* raiz;
  };
  ::alarm(120);  // a restore that waits on a FIFO fails the run instead of hanging it
  for (const Caso& c : std::initializer_list<Caso>{{"sitio/media", "sitio/pub"},
                                                  {"sitio/media", "sitio"},
                                                  {"sitio/pub/blog", "sitio/pub"},
                                                  {"sitio/pub/index.html", "sitio/pub"},
                                                  {"sitio/media/a.png", "sitio/pub"},
                                                  {"sitio/pub/media", "sitio/pub"}}) {
    for (const std::string que : {"carpeta", "archivo", "fifo", "cero"}) {
      CarpetaTemporal t;
      // V and S occur in no other content in this test, so finding one in a copy proves that a
      // file outside was read.
      t.escribir("fuera/victima.png", "V");
      t.escribir("fuera/index.html", "S");
      t.escribir("sitio/pub/index.html", "viejo");
      t.escribir("sitio/media/b.png", "b");
      // The name must be free, because making a link or a FIFO fails on an existing one.
      fs::remove_all(t / c.lugar);
      fs::create_directories((t / c.lugar).parent_path());
      if (que == "carpeta") fs::create_directory_symlink(t / "fuera", t / c.lugar);
      if (que == "archivo") fs::create_symlink(t / "fuera/index.html", t / c.lugar);
      if (que == "fifo") {
        ASSERT_EQ(::mkfifo((t / c.lugar).c_str(), 0600), 0);
      }
      if (que == "cero") fs::create_symlink("/dev/zero", t / c.lugar);
      // The routes reach all the replaced places: the page, the media folder and its file, and the
      // blog folder.
      const std::vector<ArchivoVersion> v = {
          {"/index.html", "i"}, {"/media/a.png", "A"}, {"/blog/index.html", "B"}};
      // Whether the restore succeeds is left open, and its result is dropped; what is checked is
      // the outside folder and the copies.
      Copias copias;
      (void)restaurar(t / c.raiz, t / "sitio/media", v, copias.funcion());
      const std::string caso = std::string(c.lugar) + " as " + que;
      std::vector<std::string> fuera;
      for (const auto& e : fs::directory_iterator(t / "fuera")) fuera.push_back(e.path().filename());
      // A directory listing comes in no fixed order.
      std::sort(fuera.begin(), fuera.end());
      EXPECT_EQ(fuera, (std::vector<std::string>{"index.html", "victima.png"})) << caso;
      EXPECT_EQ(leer_todo(t / "fuera/victima.png"), "V") << caso;
      EXPECT_EQ(leer_todo(t / "fuera/index.html"), "S") << caso;
      // The outside files may be unchanged and still have been read, so the old contents given to
      // the callback are searched too.
      for (const auto& [ruta, actual] : copias.vistas) {
        EXPECT_EQ(actual.find('S'), std::string::npos) << caso << ": " << ruta;
        EXPECT_EQ(actual.find('V'), std::string::npos) << caso << ": " << ruta;
      }
    }
  }
  ::alarm(0);
}

TEST(Restaurar, ABeforeWriteFailureLeavesEarlierChangesAndStops) {
  CarpetaTemporal t;
  for (const char* f : {"1.html", "2.html", "3.html", "4.html"}) t.escribir(f, "viejo");
  const std::vector<ArchivoVersion> v = {
      {"/1.html", "nuevo"}, {"/2.html", "nuevo"}, {"/3.html", "nuevo"}, {"/4.html", "nuevo"}};
  Copias c;
  // The third call fails before its file is written. The two earlier files keep their new content,
  // with no rollback, and the fourth is not reached.
  c.fallar_en = 3;
  const auto r = restaurar(t.ruta(), std::nullopt, v, c.funcion());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "sin copia");
  EXPECT_EQ(leer_todo(t / "1.html"), "nuevo");
  EXPECT_EQ(leer_todo(t / "2.html"), "nuevo");
  EXPECT_EQ(leer_todo(t / "3.html"), "viejo");
  EXPECT_EQ(leer_todo(t / "4.html"), "viejo");
}

}  // namespace
}  // namespace pelmo_espejo::restaurar
