/*
 * Holds the naming of a copy to fixed tables: an address becomes a served path, and that path
 * becomes a file under the root or is refused. The two steps have to agree, since the second
 * decodes what the first escaped, so one test runs them in a row. The last test asks the same of a
 * whole crawler, whose answers also depend on the files stored in it, its redirects and its file
 * prefix. Expected digests come from the b3sum program, which must be installed.
 */
#include "pelmo_absorber/direcciones.hpp"

#include <gtest/gtest.h>

#include "base/prueba.hpp"
#include "pelmo_absorber/absorber.hpp"
#include "pelmo_absorber/salida.hpp"
#include "url_prueba.hpp"

namespace pelmo_absorber {
namespace {

using prueba::url;

// Hashes the text through a temporary file and the command-line tool, so the expected names don't
// rest on the digest code under test. The file holds exactly the query, without the question mark
// or a newline, as either would change the digest.
std::string b3sum8(std::string_view texto) {
  base::prueba::CarpetaTemporal tmp;
  const auto f = tmp.escribir("q", texto);
  return base::prueba::ejecutar("b3sum --no-names '" + f.string() + "'").salida.substr(0, 8);
}

TEST(Servida, PathsOfPagesAndFiles) {
  struct Caso {
    std::string_view url;
    bool pagina;
    std::string esperado;
  };
  // The query's digest goes before the extension, which is looked for in the last segment only:
  // "/a.b/blob?x" has none, so the suffix ends the name. A page without an extension gets a
  // closing slash, and an empty query adds nothing.
  for (const Caso& c : std::initializer_list<Caso>{
           {"https://a.com/about", true, "/about/"},
           {"https://a.com/about.html", true, "/about.html"},
           {"https://a.com/", true, "/"},
           {"https://a.com/?p=12", true, "/index-q" + b3sum8("p=12") + ".html"},
           {"https://a.com/style.css?v=2", false, "/style-q" + b3sum8("v=2") + ".css"},
           {"https://a.com/dir/page.php?a=b", true, "/dir/page-q" + b3sum8("a=b") + ".php"},
           {"https://a.com/blob?x", false, "/blob-q" + b3sum8("x")},
           {"https://a.com/a.b/blob?x", false, "/a.b/blob-q" + b3sum8("x")},
           {"https://a.com/s.css?", false, "/s.css"},
           {"https://a.com/a%20b", true, "/a%20b/"},
       })
    EXPECT_EQ(servida(url(c.url), c.pagina), c.esperado) << c.url;
}

// A segment of 150 bytes stays whole. A longer one becomes a head of at most 40 characters, "-h",
// 16 digits of digest and a short plain extension: 147 + 5 = 152 bytes come out as 40 + 2 + 16 + 5
// = 63. An extension that is too long or holds an escape is dropped, which leaves 58. The head
// stops before an escape, hence "ab-h".
TEST(TramoCorto, LongSegments) {
  EXPECT_EQ(tramo_corto(std::string(150, 'a')), std::string(150, 'a'));
  const std::string largo = std::string(147, 'b') + ".jpeg";
  const std::string corto = tramo_corto(largo);
  base::prueba::CarpetaTemporal tmp;
  const auto f = tmp.escribir("s", largo);
  const std::string digest = base::prueba::ejecutar("b3sum --no-names '" + f.string() + "'").salida.substr(0, 16);
  EXPECT_EQ(corto, std::string(40, 'b') + "-h" + digest + ".jpeg");
  EXPECT_EQ(tramo_corto(std::string(151, 'c')).size(), 40u + 2 + 16);
  EXPECT_EQ(tramo_corto(std::string(140, 'c') + ".a-very-long-extension").size(), 58u);
  EXPECT_EQ(tramo_corto(std::string(150, 'c') + ".x%20y").size(), 58u);
  EXPECT_EQ(tramo_corto("ab%20" + std::string(150, 'c')).substr(0, 4), "ab-h");
  // Characters, not bytes: the head never cuts a character in two.
  std::string n;
  // In UTF-8 this letter takes two bytes, so the 80 bytes compared below are 40 whole characters.
  for (int i = 0; i < 80; ++i) n += "ñ";
  EXPECT_EQ(tramo_corto(n).substr(0, 80), n.substr(0, 80));
}

// An escape no file name can hold as its byte (a slash, a backslash, a control character) is
// kept as text in the name, and the served path, decoded once, names that same file.
TEST(Servida, EscapesThatNoFileNameHoldsStayText) {
  struct Caso {
    std::string_view url;
    bool pagina;
    std::string servida, archivo;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"https://a.com/files/a%2Fb.html", false, "/files/a%252Fb.html", "/raiz/files/a%2Fb.html"},
           {"https://a.com/a%5cb.png", false, "/a%255cb.png", "/raiz/a%5cb.png"},
           {"https://a.com/a%0Ab", true, "/a%250Ab/", "/raiz/a%0Ab/index.html"},
           {"https://a.com/a%00b.png", false, "/a%2500b.png", "/raiz/a%00b.png"},
           {"https://a.com/a%7F", false, "/a%257F", "/raiz/a%7F"},
           {"https://a.com/a%41%20b.png", false, "/a%41%20b.png", "/raiz/aA b.png"},
       }) {
    // The path just made is the input of the next step: "%252F" decodes once to the text "%2F",
    // while "%41" decodes to "A". A refusal would show as an empty string, which no case expects.
    const std::string s = servida(url(c.url), c.pagina);
    EXPECT_EQ(s, c.servida) << c.url;
    const auto a = archivo_de("/raiz", s);
    EXPECT_EQ(a ? a->string() : "", c.archivo) << c.url;
  }
}

TEST(ArchivoDe, NeverLeavesTheRoot) {
  const std::filesystem::path r = "/raiz";
  struct Caso {
    std::string_view local;
    std::optional<std::string> esperado;
  };
  // Segments are judged after decoding, so "%2e%2e" is refused like "..", and "%2f" because it
  // would bring a slash into a name. A leading dot is refused too, even for ".well-known", but a
  // lone "." is just dropped. Only a closing slash brings in index.html: the empty path gives the
  // root itself.
  for (const Caso& c : std::initializer_list<Caso>{
           {"/", "/raiz/index.html"},
           {"", "/raiz"},
           {"/about/", "/raiz/about/index.html"},
           {"/a/./b.png", "/raiz/a/b.png"},
           {"/a%20b/c", "/raiz/a b/c"},
           {"/%2e%2e/etc/passwd", std::nullopt},
           {"/a/%2E%2E/b", std::nullopt},
           {"/../x", std::nullopt},
           {"/.git/config", std::nullopt},
           {"/.well-known/x", std::nullopt},
           {"/a%00b", std::nullopt},
           {"/a%2f..%2fb", std::nullopt},
       }) {
    auto a = archivo_de(r, c.local);
    EXPECT_EQ(a ? std::optional<std::string>(a->string()) : std::nullopt, c.esperado) << c.local;
  }
}

// Media types are compared without regard to case or parameters. For style sheets the address can
// decide when the type doesn't, but there the ".css" ending must be in lower case.
TEST(Tipos, HtmlAndCss) {
  EXPECT_TRUE(es_html("Text/HTML; charset=utf-8"));
  EXPECT_TRUE(es_html("application/xhtml+xml"));
  EXPECT_FALSE(es_html(""));
  EXPECT_TRUE(es_css("text/plain", url("https://a/x.css")));
  EXPECT_FALSE(es_css("text/plain", url("https://a/x.CSS")));
  EXPECT_TRUE(es_css("TEXT/CSS", url("https://a/x")));
}

TEST(Absorber, LocalAddressesOfTheSite) {
  // Kept in a named variable because the options must outlive the crawler built on them.
  Opciones o;
  auto a = Absorber::nuevo(url("https://www.ex.com/"), o);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->alias, (std::set<std::string>{"ex.com", "www.ex.com"}));
  EXPECT_TRUE(a->mismo_sitio(url("http://ex.com:8080/x")));
  EXPECT_TRUE(a->mismo_sitio(url("https://WWW.EX.COM/")));
  EXPECT_FALSE(a->mismo_sitio(url("https://cdn.ex.com/")));
  EXPECT_FALSE(a->mismo_sitio(url("ftp://ex.com/")));
  EXPECT_EQ(a->local(url("https://CDN.Other.com/i.png"), false), "/ext/cdn.other.com/i.png");
  // With no dot after it, "www" isn't taken as a prefix to strip, so the alias is made by adding
  // one.
  EXPECT_EQ(Absorber::nuevo(url("http://www/"), o)->alias, (std::set<std::string>{"www", "www.www"}));
  EXPECT_FALSE(Absorber::nuevo(url("mailto:a@b"), o));
  EXPECT_EQ(std::string(Absorber::nuevo(url("mailto:a@b"), o).error().id()), "pelmo-abs-no-host");

  // Files are stored under their address without query or fragment. The lookups below drop the
  // query to find them, follow the redirect from "/a" to "/b/", and put the fragment back at the
  // end.
  a->guardar("https://ex.com/style.css", {url("https://ex.com/style.css"), "text/css", Cuerpo("x")});
  a->guardar("https://ex.com/b/", {url("https://ex.com/b/"), "text/html", Cuerpo("<p>")});
  a->redirecciones["https://ex.com/a"] = "https://ex.com/b/";
  EXPECT_EQ(a->destino_de(url("https://ex.com/style.css?ver=6.4#main")), "/style.css#main");
  EXPECT_EQ(a->destino_de(url("https://ex.com/a#s")), "/b/#s");
  EXPECT_EQ(a->destino_de(url("https://ex.com/c")), std::nullopt);
  // Set after storing and still applied, so local addresses are worked out at each call. It goes
  // before files only: the page keeps "/b/".
  a->prefijo_archivos = "/media";
  EXPECT_EQ(a->destino_de(url("https://ex.com/style.css")), "/media/style.css");
  EXPECT_EQ(a->destino_de(url("https://ex.com/b/")), "/b/");
}

}  // namespace
}  // namespace pelmo_absorber
