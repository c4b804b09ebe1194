/*
 * Checks how links in a page's HTML are rewritten against what an Absorber already holds: a saved
 * file becomes its path under the {{media}} placeholder, a page listed in destinos becomes its new
 * route, and anything else stays as written. The fixture fills the Absorber once for each test,
 * and con() runs the rewrite and collects unmatched addresses in faltantes.
 */
#include "pelmo_absorber/contenido/con_media.hpp"

#include <gtest/gtest.h>

#include "url_prueba.hpp"

namespace pelmo_absorber::contenido {
namespace {

using prueba::url;

struct ConMedia : ::testing::Test {
  Opciones opciones;
  // Members are built in order of declaration, so opciones has to stay above this line.
  Absorber a = *Absorber::nuevo(url("https://wp.example/"), opciones);
  std::set<std::string> faltantes;

  void SetUp() override {
    a.prefijo_archivos = "/media";
    // x.jpg is a prefix of x.jpg.webp, so a plain text replacement of the shorter name would
    // damage the longer one.
    for (const char* f : {"https://wp.example/wp-content/uploads/2024/05/a.jpg", "https://wp.example/x.jpg",
                          "https://wp.example/x.jpg.webp", "https://wp.example/b.jpg"})
      a.guardar(f, Bajado{url(f), "image/jpeg", Cuerpo("x")});
    a.destinos["https://wp.example/blog/hola/"] = "/blog/hola/";
  }
  std::string con(std::string_view cuerpo) { return con_media(cuerpo, url("https://wp.example/blog/hola/"), a, faltantes); }
};

TEST_F(ConMedia, References) {
  struct Caso {
    std::string_view cuerpo, esperado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {R"(<img src="/wp-content/uploads/2024/05/a.jpg">)", R"(<img src="{{media}}/wp-content/uploads/2024/05/a.jpg">)"},
           {R"(<a href="https://wp.example/blog/hola/">h</a>)", R"(<a href="/blog/hola/">h</a>)"},
           {R"(<img srcset="/x.jpg 1x, /b.jpg 2x">)", R"(<img srcset="{{media}}/x.jpg 1x, {{media}}/b.jpg 2x">)"},
           {R"(<img src="/x.jpg"><img src="/x.jpg.webp">)", R"(<img src="{{media}}/x.jpg"><img src="{{media}}/x.jpg.webp">)"},
           {R"(<img src='../../b.jpg'><img src="https://wp.example/b.jpg">)",
            R"(<img src='{{media}}/b.jpg'><img src="{{media}}/b.jpg">)"},
           {R"(<img src="/b.jpg">/b.jpg)", R"(<img src="{{media}}/b.jpg">/b.jpg)"},  // bare text stays
           {R"(<img src=" /b.jpg ">)", R"(<img src=" {{media}}/b.jpg ">)"},
           {"", ""}})
    EXPECT_EQ(con(c.cuerpo), c.esperado) << c.cuerpo;
  EXPECT_TRUE(faltantes.empty());
}

TEST_F(ConMedia, SameSiteReferencesWithoutACopyAreCounted) {
  // The first two links lose their query and fragment and fall together as one entry, while the
  // other host and the empty href are not counted.
  const std::string cuerpo =
      R"(<a href="/falta/?ver=2#x">a</a><a href="/falta/">b</a><a href="https://otro.example/y">c</a><a href="">d</a>)";
  EXPECT_EQ(con(cuerpo), cuerpo);
  EXPECT_EQ(faltantes, (std::set<std::string>{"https://wp.example/falta/"}));
}

}  // namespace
}  // namespace pelmo_absorber::contenido
