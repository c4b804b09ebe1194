#include "pelmo_espejo/restaurar.hpp"

#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "pelmo_espejo/espejo.hpp"

namespace pelmo_espejo::restaurar {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;
using base::prueba::leer_todo;

struct Copias {
  std::vector<std::pair<std::string, std::string>> vistas;
  std::size_t fallar_en = 0;  // 1-based; 0 never
  AntesDeEscribir funcion() {
    return [this](std::string_view ruta, std::string_view actual) -> base::Resultado<void, ErrorES> {
      vistas.emplace_back(ruta, actual);
      if (vistas.size() == fallar_en) return base::fallo(ErrorES{"sin copia"});
      return {};
    };
  }
};

TEST(EnDisco, RoutesAndRefusals) {
  CarpetaTemporal t;
  fs::create_directories(t / "sitio/pub");
  fs::create_directories(t / "sitio/media");
  const fs::path raiz = t / "sitio/pub", medios = t / "sitio/media";
  EXPECT_EQ(en_disco(raiz, medios, "/blog/post.html"), raiz / "blog" / "post.html");
  EXPECT_EQ(en_disco(raiz, medios, "//blog//post.html"), raiz / "blog" / "post.html");
  EXPECT_EQ(en_disco(raiz, medios, "/media/logo.png"), medios / "logo.png");
  EXPECT_EQ(en_disco(raiz, medios, "/media"), raiz / "media");
  EXPECT_EQ(en_disco(raiz, std::nullopt, "/media/logo.png"), raiz / "media" / "logo.png");
  EXPECT_EQ(en_disco(raiz, t / "sitio/pub/media", "/media/logo.png"), raiz / "media" / "logo.png");
  EXPECT_EQ(en_disco(raiz, t / "sitio/nada", "/media/logo.png"), raiz / "media" / "logo.png");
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
  const std::vector<ArchivoVersion> v = {
      {"/index.html", "nuevo"}, {"/blog/index.html", "original"}, {"/a/b/c.css", "c"}, {"/media/logo.png", "png"}};
  Copias c;
  const auto r = restaurar(t.ruta(), std::nullopt, v, c.funcion());
  ASSERT_TRUE(r) << r.error().texto;
  EXPECT_EQ(r->escritos, (std::vector<std::string>{"/blog/index.html", "/a/b/c.css", "/media/logo.png"}));
  EXPECT_EQ(r->quitados, (std::vector<std::string>{"/pelmo-forms.json", "/sobra.css"}));
  EXPECT_EQ(c.vistas, (std::vector<std::pair<std::string, std::string>>{
                          {"/blog/index.html", "cambiado"}, {"/pelmo-forms.json", "{}"}, {"/sobra.css", "x"}}));
  EXPECT_EQ(leer_todo(t / "blog/index.html"), "original");
  EXPECT_EQ(leer_todo(t / "a/b/c.css"), "c");
  EXPECT_EQ(leer_todo(t / "media/logo.png"), "png");
  EXPECT_FALSE(fs::exists(t / "sobra.css"));
  EXPECT_FALSE(fs::exists(t / "blog/index.pelmo-tmp"));
  for (const char* queda : {".pelmo/versions/v", "_borradores/b.html", "pelmo.toml"})
    EXPECT_TRUE(fs::exists(t / queda));

  // The folder now matches: nothing is called, nothing changes.
  Copias otra;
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
  const std::vector<ArchivoVersion> v = {{"/index.html", "i"}, {"/pelmo-forms.json", "{}"}, {"/media/logo.png", "png"}};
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
    const std::vector<ArchivoVersion> v = {{"/index.html", "nuevo"}, {mala, "r"}};
    Copias c;
    const auto r = restaurar(t.ruta(), std::nullopt, v, c.funcion());
    ASSERT_FALSE(r) << mala;
    EXPECT_EQ(r.error().texto, std::string(mala) + ": la ruta no cae adentro de la carpeta");
    EXPECT_TRUE(c.vistas.empty());
    EXPECT_EQ(leer_todo(t / "index.html"), "viejo");
    EXPECT_TRUE(fs::exists(t / "sobra.html"));
  }
}

TEST(Restaurar, ABeforeWriteFailureLeavesEarlierChangesAndStops) {
  CarpetaTemporal t;
  for (const char* f : {"1.html", "2.html", "3.html", "4.html"}) t.escribir(f, "viejo");
  const std::vector<ArchivoVersion> v = {
      {"/1.html", "nuevo"}, {"/2.html", "nuevo"}, {"/3.html", "nuevo"}, {"/4.html", "nuevo"}};
  Copias c;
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
