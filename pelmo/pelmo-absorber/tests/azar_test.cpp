// Random input into every reader of outside text the crawler has: addresses, sitemaps, CSS,
// pages and local paths. Run under ASan/UBSan too (build-asan); here the invariants are that
// nothing crashes, spans stay inside the text, and a file is never outside the copy's root.
#include <gtest/gtest.h>

#include <random>

#include "foreign_wordpress/wordpress.hpp"
#include "pelmo_absorber/css.hpp"
#include "pelmo_absorber/deteccion.hpp"
#include "pelmo_absorber/direcciones.hpp"
#include "pelmo_absorber/html.hpp"
#include "azar_prueba.hpp"

namespace pelmo_absorber {
namespace {

using prueba::al_azar;

// Pieces at which an address parser changes course: schemes, both slashes, dot segments, escapes,
// IPv6 brackets, ports, user names, number hosts and international names.
const std::vector<std::string_view> kUrl = {"http:", "https://", "//", "/", "\\", ".", "..", "%2e", "%", "%00", "?", "#",
                                            "[", "]", "::", ":", "@", "0x", "1", ".", "a", "ñ", "xn--", "ß", " ", "\t"};
// Many openers have no matching closer in a given text, so readers meet unfinished tags, strings
// and url( calls. The byte \xff is invalid UTF-8 wherever it stands.
const std::vector<std::string_view> kMarcas = {"<loc>", "</loc>", "<![CDATA[", "]]>", "&amp;", "url(", ")", "\"", "'",
                                               "@import", " ", "<a href=", "<img srcset=", ",", "<style>", "</style>",
                                               "<script type=importmap>", "{\"imports\":{\"a\":", "}}", "<title>",
                                               "</title>", "<html lang=", ">", "<meta name=generator", "<", "/", "%2e",
                                               "..", ".git", "%00", "ñ", "\xff", "data:", "#"};

// The fixed seed repeats the same inputs on each run of a build, so a failure can be reproduced. A
// reference that unir refuses is an accepted outcome, not a failure.
TEST(Azar, AddressesNeverBreakTheParser) {
  std::mt19937 azar(1);
  // The base has a path, a query and a fragment, so a relative reference has each of them to keep
  // or replace.
  const auto base = *foreign_url::Url::parsear("https://ex.com/a/b?c#d");
  for (int i = 0; i < 20000; ++i) {
    const std::string t = al_azar(azar, kUrl, 12);
    if (auto u = base.unir(t)) {
      // The serialization is a fixed point: reading it again gives it back.
      auto otra = foreign_url::Url::parsear(u->texto());
      ASSERT_TRUE(otra) << t << " -> " << u->texto();
      EXPECT_EQ(otra->texto(), u->texto()) << t;
      (void)foreign_wordpress::sin_version(*u);
      (void)foreign_wordpress::descartar(*u);
    }
    (void)foreign_url::leer_pares(t);
  }
}

// Apart from the CSS spans, results are thrown away: these calls only have to return.
TEST(Azar, TextReaders) {
  std::mt19937 azar(2);
  const auto base = *foreign_url::Url::parsear("https://ex.com/p/");
  Opciones o;
  auto a = Absorber::nuevo(base, o);
  ASSERT_TRUE(a);
  a->guardar("https://ex.com/a.png", {*foreign_url::Url::parsear("https://ex.com/a.png"), "image/png", Cuerpo("x")});
  // Shared by all rounds, so it may keep growing; its content is not checked.
  std::set<std::string> faltantes;
  for (int i = 0; i < 3000; ++i) {
    const std::string t = al_azar(azar, kMarcas, 40);
    (void)foreign_wordpress::locs(t);
    std::size_t anterior = 0;
    // Each span must lie within the text, and starts must not go backwards, which a rewriter
    // copying the text between spans depends on. Overlap is not tested here.
    for (const auto& [ini, fin] : tramos_url_css(t)) {
      ASSERT_LE(ini, fin);
      ASSERT_LE(fin, t.size());
      ASSERT_GE(ini, anterior);
      anterior = ini;
    }
    (void)urls_css(t);
    (void)reescribir_css(t, base, *a);
    (void)referencias_html(t);
    (void)reescribir_html::en_texto(t, base, *a, faltantes);
    (void)titulo_e_idioma(t);
    (void)Plataforma::de(t);
  }
}

// Follows an address through servida, which gives the local path, and archivo_de, which gives the
// file. A refusal by archivo_de is accepted; a file outside the root is not.
TEST(Azar, FilesStayUnderTheRoot) {
  std::mt19937 azar(3);
  const std::filesystem::path raiz = "/raiz/copia";
  const auto base = *foreign_url::Url::parsear("https://ex.com/");
  for (int i = 0; i < 20000; ++i) {
    // Markup pieces come first and address pieces after, up to 20 in all, so names such as ".git"
    // and escapes mix with dot segments.
    const std::string t = al_azar(azar, kMarcas, 10) + al_azar(azar, kUrl, 10);
    auto u = base.unir(t);
    if (!u) continue;
    for (bool pagina : {false, true}) {
      const std::string local = servida(*u, pagina);
      auto f = archivo_de(raiz, local);
      if (!f) continue;
      // The comparison works on the path's text alone, so /raiz/copia need not exist. A file
      // outside it would show up as a ".." part.
      const auto rel = f->lexically_relative(raiz);
      ASSERT_FALSE(rel.empty()) << local;
      for (const auto& parte : rel) {
        ASSERT_NE(parte, "..") << local;
        // System calls take a path up to its first zero byte, so one decoded from "%00" would name
        // another file.
        ASSERT_EQ(parte.string().find('\0'), std::string::npos) << local;
      }
      // Being in normal form already means that no "." or ".." part remains for the file system to
      // resolve.
      ASSERT_EQ(f->lexically_normal(), *f) << local;
    }
  }
}

}  // namespace
}  // namespace pelmo_absorber
