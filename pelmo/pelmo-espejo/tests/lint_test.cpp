#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "pelmo_espejo/espejo.hpp"

namespace pelmo_espejo {
namespace {

using base::prueba::CarpetaTemporal;

std::vector<std::string> renglones(const std::filesystem::path& raiz) {
  std::vector<std::string> v;
  for (const pelmo_core::Defecto& d : lint(raiz)) {
    EXPECT_FALSE(d.es_error());
    v.push_back(d.ruta + " " + *d.mensaje->arg("ref"));
  }
  return v;
}

TEST(Lint, BrokenReferencesPerPage) {
  CarpetaTemporal t;
  t.escribir("index.html",
             "<a href=#top></a><a href=\"\"></a><a href=\"  \"></a><script src=//elsewhere/x.js></script>"
             "<a href=tel:123></a><a href=mailto:editor></a><img src=\"data:image/png;base64,AAAA\">"
             "<a href=\"?page=2\"></a><a href=\"missing.html?x=1#y\"></a><img src=\"a%20b.png\"><img src=\"a%2\">"
             "<img src=\"100%\"><a href=\"/sub/\"></a><a href=\"C:/x\"></a><a href=\"a/b:c\"></a><a href=\"1a:b\"></a>"
             "<a href=\"/_privado/p.html\"></a><a href=\" img/x.png \"></a><img src=\"img/x.png#a\">"
             "<img srcset=\"ok.png 1x, falta.png 2x\"><svg><use xlink:href=\"sprite.svg\"></use></svg>");
  t.escribir("a b.png", "x");
  t.escribir("a%2", "x");
  t.escribir("ok.png", "x");
  t.escribir("sub/index.html", "<p>sub</p>");
  t.escribir("_privado/p.html", "x");
  t.escribir("blog/post.html", "<a href=\"../index.html\"></a><a href=\"../../index.html\"></a><img src=\"../falta.png\">");
  t.escribir("blog/roto.html", "\xff<a href=\"nada.html\"></a>");
  t.escribir("otra.html", "<img src=falta.png>");
  EXPECT_EQ(renglones(t.ruta()), (std::vector<std::string>{
                                     "blog/post.html ../../index.html",
                                     "blog/post.html ../falta.png",
                                     "index.html missing.html?x=1#y",
                                     "index.html 100%",
                                     "index.html a/b:c",
                                     "index.html 1a:b",
                                     "index.html /_privado/p.html",
                                     "index.html img/x.png",
                                     "index.html falta.png",
                                     "index.html sprite.svg",
                                     "otra.html falta.png",
                                 }));
}

}  // namespace
}  // namespace pelmo_espejo
