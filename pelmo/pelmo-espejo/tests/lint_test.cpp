/*
 * Checks which references in a site's pages are reported as broken. Pages are written to a
 * temporary folder, lint walks it, and each finding is flattened to the page and the reference so
 * that whole lists can be compared, order included. The second test supplies the references of a
 * page from outside and requires the same findings as when lint reads the page itself.
 */
#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "pelmo_espejo/espejo.hpp"

namespace pelmo_espejo {
namespace {

using base::prueba::CarpetaTemporal;

// Also checks that a finding is a warning and not an error. The page comes first, without a
// leading slash, then the reference as the message carries it.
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
  // Fragments, blanks, bare queries, other hosts and schemes are not looked up. C:/x counts as
  // having a scheme, but a/b:c does not, since a slash comes before the colon, nor does 1a:b,
  // since a scheme cannot start with a digit. Both srcset candidates and xlink:href are looked up.
  t.escribir("index.html",
             "<a href=#top></a><a href=\"\"></a><a href=\"  \"></a><script src=//elsewhere/x.js></script>"
             "<a href=tel:123></a><a href=mailto:editor></a><img src=\"data:image/png;base64,AAAA\">"
             "<a href=\"?page=2\"></a><a href=\"missing.html?x=1#y\"></a><img src=\"a%20b.png\"><img src=\"a%2\">"
             "<img src=\"100%\"><a href=\"/sub/\"></a><a href=\"C:/x\"></a><a href=\"a/b:c\"></a><a href=\"1a:b\"></a>"
             "<a href=\"/_privado/p.html\"></a><a href=\" img/x.png \"></a><img src=\"img/x.png#a\">"
             "<img srcset=\"ok.png 1x, falta.png 2x\"><svg><use xlink:href=\"sprite.svg\"></use></svg>");
  // Found through a%20b.png: the escape is decoded before the lookup.
  t.escribir("a b.png", "x");
  // An incomplete escape stays literal, so this name matches; 100% is treated the same way but has
  // no file.
  t.escribir("a%2", "x");
  t.escribir("ok.png", "x");
  t.escribir("sub/index.html", "<p>sub</p>");
  // The file exists, yet the link to it is reported, because the underscore folder is not part of
  // the site.
  t.escribir("_privado/p.html", "x");
  // From blog, one double dot reaches the root's index.html, while two climb above the root and
  // are reported.
  t.escribir("blog/post.html", "<a href=\"../index.html\"></a><a href=\"../../index.html\"></a><img src=\"../falta.png\">");
  // Invalid UTF-8: the page is skipped, so its broken link does not appear below.
  t.escribir("blog/roto.html", "\xff<a href=\"nada.html\"></a>");
  // The same missing file is reported again here, since repeats are dropped within a page and not
  // across pages.
  t.escribir("otra.html", "<img src=falta.png>");
  // Pages follow the walk and references follow the document. img/x.png appears once, trimmed,
  // although the page names it twice, the second time with a fragment.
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

// What the lint is handed for a page may leave out the references it does not look up, and
// repeats: the warnings stay those of reading the page.
TEST(Lint, ReferencesItDoesNotLookUpCanBeLeftOut) {
  struct Caso {
    const char* ref;
    // Whether lint looks the reference up on disk.
    bool local;
  };
  const std::vector<Caso> casos = {
      {"falta.png", true},    {" /falta.png ", true}, {"100%", true},           {"a/b:c", true},
      {"1a:b", true},         {"x?y", true},          {"", false},              {"  ", false},
      {"#top", false},        {"?page=2", false},     {"//elsewhere/x", false}, {"https://a.example/", false},
      {"C:/x", false},        {"mailto:e", false},    {" tel:1", false},
  };
  // The page gets all the references, while locales gets just those that are looked up.
  std::string pagina;
  std::vector<std::string> locales;
  for (const Caso& c : casos) {
    EXPECT_EQ(referencia_local(c.ref), c.local) << c.ref;
    pagina += "<a href=\"" + std::string(c.ref) + "\"></a>";
    if (c.local) locales.push_back(c.ref);
  }
  CarpetaTemporal t;
  // The markup is doubled so that each reference occurs twice.
  const std::filesystem::path archivo = t.escribir("index.html", pagina + pagina);
  const auto lineas = [](const std::vector<pelmo_core::Defecto>& defectos) {
    std::vector<std::string> v;
    for (const pelmo_core::Defecto& d : defectos) v.push_back(d.ruta + " " + *d.mensaje->arg("ref"));
    return v;
  };
  const std::vector<std::string> leyendo = lineas(lint(t.ruta()));
  // Six of the fifteen cases are local and none has a file. Each is reported once despite the
  // doubled page.
  EXPECT_EQ(leyendo.size(), 6u);
  // The key is the page's path on disk as text, and the list holds each local reference once,
  // without the rest.
  EXPECT_EQ(lineas(lint(t.ruta(), {{archivo.string(), locales}})), leyendo);
}

}  // namespace
}  // namespace pelmo_espejo
