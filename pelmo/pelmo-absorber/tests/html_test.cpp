/*
 * Checks how pages and style sheets are read for references and rewritten to point into the copy,
 * and how a site's builder, title and language are recognized. The first tests call free functions
 * on short texts. The rewriting tests share a fixture whose crawler holds a few stored files: an
 * address found there turns local, and one of the site that isn't there is noted as missing.
 * Rewriting can run in one call or as two steps, a template made from the parsed page and then its
 * completion, and the second form also hands over the references it wrote.
 */
#include "pelmo_absorber/html.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pelmo_absorber/css.hpp"
#include "pelmo_absorber/deteccion.hpp"
#include "url_prueba.hpp"

namespace pelmo_absorber {
namespace {

using Refs = std::vector<std::pair<std::string, Tipo>>;
constexpr Tipo P = Tipo::Pagina;
constexpr Tipo R = Tipo::Recurso;

using prueba::url;

// References come in document order, each as a page to crawl or a resource to fetch. Values are
// judged without their outer spaces but returned with them, as " /a.png " shows. Fragments and the
// mailto, tel, javascript and data schemes give nothing.
TEST(ReferenciasHtml, KindsAndOrder) {
  struct Caso {
    std::string_view html;
    Refs esperado;
  };
  // A link counts by the words of its rel: "alternate stylesheet" is a resource, while "alternate"
  // alone or no rel gives nothing. A srcset is cut at every comma, so a data address in it falls
  // apart: its first piece is dropped, and "AA" and "BB" come out as files. Import maps give their
  // string values in key order, imports before scopes, but a type of "importmap " with a trailing
  // space isn't read as one.
  for (const Caso& c : std::vector<Caso>{
           {R"(<link rel="next" href="/page/2/"><link rel="Shortcut Icon" href="/favicon.ico">)",
            {{"/page/2/", P}, {"/favicon.ico", R}}},
           {R"(<link rel="alternate" href="/feed/"><link href="/x.css"><link rel="alternate stylesheet" href="/a.css">)",
            {{"/a.css", R}}},
           {R"(<img src=" /a.png "><a href="  ">x</a><a href="#top">t</a><a href="mailto:a@b">m</a>)", {{" /a.png ", R}}},
           {R"x(<a href="JavaScript:void(0)">j</a><a href="tel:123">t</a><img src="data:image/png;base64,AAAA">)x", {}},
           {R"(<img srcset="a.png 1x, b.png 2x">)", {{"a.png", R}, {"b.png", R}}},
           {R"(<img srcset="data:image/png;base64,AA,BB 2x">)", {{"AA", R}, {"BB", R}}},
           {R"x(<div style="background:url('/bg.jpg')"></div><section data-background="/hero.webp"></section>)x",
            {{"/bg.jpg", R}, {"/hero.webp", R}}},
           {R"(<script type="IMPORTMAP">{"imports": {"b": "/b.js", "a": "/a.js"}, "scopes": {"/s/": {"c": "/c.js", "n": 1}}}</script>)",
            {{"/a.js", R}, {"/b.js", R}, {"/c.js", R}}},
           {R"(<script type="importmap ">{"imports": {"a": "/a.js"}}</script><script type="module" src="/m.js"></script>)",
            {{"/m.js", R}}},
           {R"(<style>@import "x.css"; a{b:url(/y.png)}</style>)", {{"x.css", R}, {"/y.png", R}}},
           {R"(<object data="/movie.swf"></object><svg><use href="/sprite.svg#i"/></svg>)", {}},
           {R"(<a href="/a"><img src="/i.png"></a><area href="/b">)", {{"/a", P}, {"/i.png", R}, {"/b", P}}},
       })
    EXPECT_EQ(referencias_html(c.html), c.esperado) << c.html;
}

TEST(Lista, Candidates) {
  // Empty candidates between commas are dropped, and each one left loses its descriptor.
  EXPECT_EQ(lista("a.png 1x,, b.png 2x ,"), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(Entidades, FixedSetInOrder) {
  // The replacements run one after the other, so a later one sees what an earlier one made:
  // "&amp;lt;" turns into "&lt;" and then into "<". An entity outside the set, such as "&copy;",
  // stays as text.
  EXPECT_EQ(entidades("&amp;lt;b&amp;gt; &#8211; ok&nbsp;"), "<b> \u2013 ok ");
  EXPECT_EQ(entidades("&#039;&quot;&#038;&copy;"), "'\"&&copy;");
}

// Each span is a pair of offsets, start included and end excluded, around the address alone. The
// parentheses, outer spaces and matching quotes stay outside, so a caller can replace the address
// and leave the rest as written.
TEST(TramosUrlCss, Spans) {
  auto textos = [](std::string_view css) {
    std::vector<std::string> t;
    for (auto [a, b] : tramos_url_css(css)) t.emplace_back(css.substr(a, b - a));
    return t;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(textos("a{background:URL( 'x.png' )}"), V{"x.png"});
  EXPECT_EQ(textos("url() url(   ) url(\")"), (V{"", "", ""}));
  // Quotes that don't match belong to the address.
  EXPECT_EQ(textos("url('a.png\")"), V{"'a.png\""});
  EXPECT_EQ(textos("@import \"print.css\" print; @import'x.css';"), (V{"print.css", "x.css"}));
  // An import through url() is reported once, not as both an import and a url.
  EXPECT_EQ(textos("@import url(y.css);"), V{"y.css"});
  // The span ends at the first closing parenthesis, even inside quotes. The opening quote is then
  // left without its pair and stays in the text.
  EXPECT_EQ(textos("a{b:url(\"a(1).png\")}"), V{"\"a(1"});
  // A url( that is never closed gives no span, and the search goes on to the import after it.
  EXPECT_EQ(textos("url(a.png @import 'z.css'"), V{"z.css"});
  // Comments aren't skipped, so an address inside one counts like the others.
  EXPECT_EQ(textos("/* url(old.png) */"), V{"old.png"});
  // This list leaves out empty addresses and data ones in upper or lower case, but keeps spaces
  // found inside the quotes.
  EXPECT_EQ(urls_css("url(data:image/svg+xml;x) url( DATA:x) url(\" /a.png \") url()"), V{" /a.png "});
}

// A crawler holding a few stored files, for the rewriting tests.
class Reescritura : public ::testing::Test {
 protected:
  // Creation can fail, so the crawler is made here, where the test can stop, and then moved into
  // the optional.
  void SetUp() override {
    auto a = Absorber::nuevo(url("https://ex.com/"), opciones_);
    ASSERT_TRUE(a);
    absorber_.emplace(std::move(*a));
    for (std::string_view u : {"https://ex.com/style.css", "https://ex.com/a.png", "https://ex.com/b.png",
                               "https://ex.com/sprite.svg", "https://ex.com/m.js", "https://ex.com/bg.jpg"})
      absorber_->guardar(std::string(u), {url(u), "application/octet-stream", Cuerpo("x")});
    // Stored as HTML, unlike the files above, so its local address is that of a page and ends in a
    // slash: "/send/".
    absorber_->guardar("https://ex.com/send", {url("https://ex.com/send"), "text/html", Cuerpo("x")});
  }
  std::string reescribir(std::string_view html, std::string_view base = "https://ex.com/blog/") {
    return reescribir_html::en_texto(html, url(base), *absorber_, faltantes_);
  }
  // Declared before the crawler so that it is destroyed after it: the crawler needs its options
  // for as long as it lives.
  Opciones opciones_;
  std::optional<Absorber> absorber_;
  // Filled by every rewriting call of a test and never emptied between them. Each test gets a new
  // fixture and so starts with an empty set.
  std::set<std::string> faltantes_;
};

TEST_F(Reescritura, Attributes) {
  const std::string s = reescribir(
      R"(<img srcset="/a.png 1x,"><img srcset=" /a.png   1x ,/b.png 2x"><svg><use href="/sprite.svg#i"/></svg>)"
      R"(<form action="/send"><button formaction="/send">x</button></form><object data="/a.png"></object>)"
      R"(<a href="post-1/">p</a><a href="https://ex.com/x?ver=2#f">q</a><a href="https://other.com/y">o</a>)"
      R"x(<div style="background:URL(/bg.jpg)"></div><base href="/">)x");
  // Candidates are joined again with a comma and one space, so the empty one after the trailing
  // comma leaves "1x, " with nothing behind it.
  EXPECT_NE(s.find(R"(srcset="/a.png 1x, ")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(srcset="/a.png 1x, /b.png 2x")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(<use href="/sprite.svg#i">)"), std::string::npos) << s;
  // The form's action is rewritten to the page's local address, but the button's formaction on the
  // next line stays as written.
  EXPECT_NE(s.find(R"(<form action="/send/">)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(formaction="/send")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(<object data="/a.png">)"), std::string::npos) << s;
  // A link to a page that wasn't stored is made absolute, so it still leads to the site when read
  // from the copy.
  EXPECT_NE(s.find(R"(href="https://ex.com/blog/post-1/")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(href="https://ex.com/x?ver=2#f")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"x(style="background:URL(/bg.jpg)")x"), std::string::npos) << s;
  // Missing addresses are noted without query or fragment, though the link itself keeps both. The
  // entry for the root comes from the base element, and other hosts are never noted.
  EXPECT_EQ(faltantes_, (std::set<std::string>{"https://ex.com/", "https://ex.com/blog/post-1/", "https://ex.com/x"}));
}

TEST_F(Reescritura, StylesImportMapsAndGenerator) {
  const std::string s = reescribir(
      R"(<meta name="GENERATOR" content="WordPress 6.5"><meta property="generator"><meta name="generator-x">)"
      R"(<style>@IMPORT '/style.css';</style><style>a{b:url(/a.png)} c{d:url(/a.png)}</style>)"
      R"(<script type="importmap">{ "imports": {"z": "/m.js", "a": 1} }</script><script type="importmap">{bad</script>)");
  // The generator meta is removed whatever the case of its name. The two after it stay: one
  // carries the word in another attribute, the other only begins with it.
  EXPECT_EQ(s.find("GENERATOR"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(<meta property="generator">)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"(<meta name="generator-x">)"), std::string::npos) << s;
  EXPECT_NE(s.find("@IMPORT '/style.css';"), std::string::npos) << s;
  EXPECT_NE(s.find("a{b:url(/a.png)} c{d:url(/a.png)}"), std::string::npos) << s;
  // An import map is parsed and written anew, hence the lost spaces and the sorted keys. Values
  // that aren't strings pass through, and a map that doesn't parse is left as it was.
  EXPECT_NE(s.find(R"({"imports":{"a":1,"z":"/m.js"}})"), std::string::npos) << s;
  EXPECT_NE(s.find("{bad"), std::string::npos) << s;
}

// The marked places are written back escaped as the serialization writes them: a page whose
// places all stay as written comes out as parsing and serializing it gives.
TEST_F(Reescritura, PlacesKeptAsWrittenAreSerializedAlike) {
  for (std::string_view html : std::initializer_list<std::string_view>{
           R"(<a href="https://other.com/?a=1&amp;b=&quot;2&quot;&lt;&gt;">x</a><img src="https://other.com/&#160;.png">)",
           R"(<a href="#top" title="&amp;">t</a><a href="mailto:x@y">m</a><a href="">e</a>)",
           R"x(<div style="background:url(https://other.com/a&amp;b.png)"></div>)x",
           R"x(<style>a>b{c:url(https://other.com/x.png)} &amp;</style><svg><style>a>b{c:url(https://other.com/y.png)}&lt;</style></svg>)x",
           R"(<script type="importmap">{"imports":{"m":"https://other.com/m.js"}}</script>)",
           R"(<img srcset="https://other.com/a.png 1x, https://other.com/b.png 2x">)",
           "<p title=\"\xff\">\xfe<img src=\"https://other.com/\xff.png\"></p>",
           "",
       }) {
    // Compared with the parsed and serialized page, not with the input, because parsing alone
    // already changes the text. The cases cover style text in HTML and in SVG, which are escaped
    // differently, and bytes that aren't valid UTF-8.
    EXPECT_EQ(reescribir(html), pelmo_espejo::dom::serializar(*pelmo_espejo::dom::parsear(html))) << html;
  }
  EXPECT_TRUE(faltantes_.empty());
}

// What the writing hands to the lint is what the lint would read back from the copy: `src`,
// `poster`, `href` (`xlink:href` too) and the `srcset` candidates, in document order, outside
// template contents.
TEST_F(Reescritura, TheLintsReferencesAreThoseOfTheCopy) {
  for (std::string_view html : std::initializer_list<std::string_view>{
           R"(<img src="/a.png" srcset=" /a.png   1x ,/b.png 2x, " data-srcset="/b.png 2x"><video poster="bg.jpg"></video>)",
           R"(<svg><image xlink:href="/sprite.svg#i"/><a href="x"></a></svg><a href=" post-1/ ">p</a><a href="#t">t</a>)",
           R"(<template><img src="/a.png"><a href="/x">x</a></template><noscript><img src="/b.png"></noscript><img src="/a.png">)",
           R"(<link rel="stylesheet" href="/style.css?ver=2"><form action="/send"></form><area href="https://other.com/">)",
           R"(<meta name="generator" content="x"><img data-src="/a.png"><a href="/send?q=&amp;">s</a>)",
           "",
       }) {
    // The page is rewritten in two steps to collect the references as they are written. The
    // finished copy is then parsed again and read the way the lint does it. Comparing the two
    // lists as vectors also checks order and repeats.
    const pelmo_espejo::dom::NodoPtr doc = pelmo_espejo::dom::parsear(html);
    std::vector<std::string> entregadas;
    const std::string copia = reescribir_html::completar(reescribir_html::plantilla(*doc), url("https://ex.com/blog/"),
                                                         *absorber_, faltantes_, &entregadas);
    std::vector<std::string> leidas;
    pelmo_espejo::dom::referencias::ir(*pelmo_espejo::dom::parsear(copia), leidas);
    EXPECT_EQ(entregadas, leidas) << html;
  }
}

TEST_F(Reescritura, CssAndOneUrl) {
  // Only the address inside each span changes: the spaces and quotes around it survive, the query
  // is dropped, and the data address stays.
  EXPECT_EQ(reescribir_css("a{b:url( \"https://ex.com/a.png\" )} @import 'style.css?ver=1'; x{y:url(data:,z)}",
                           url("https://ex.com/"), *absorber_),
            "a{b:url( \"/a.png\" )} @import '/style.css'; x{y:url(data:,z)}");
  // No value means the text should stay as it is. None of these counts as missing, not even the
  // address on another host.
  for (std::string_view t : {"#top", "mailto:x@y", "   ", "https://other.com/a.png"})
    EXPECT_EQ(reescribir_url(t, url("https://ex.com/"), *absorber_, faltantes_), std::nullopt) << t;
  EXPECT_EQ(reescribir_url("/style.css?ver=6.4#main", url("https://ex.com/"), *absorber_, faltantes_), "/style.css#main");
  EXPECT_TRUE(faltantes_.empty());
}

TEST(Deteccion, Builders) {
  struct Caso {
    std::string_view html;
    Plataforma esperada;
  };
  // The generator is found in either order of attributes, while a builder named in a description
  // doesn't count. When signs disagree, the WordPress path wins over a generator that says Joomla.
  for (const Caso& c : std::initializer_list<Caso>{
           {R"(<meta name="generator" content="WordPress 6.5" />)", Plataforma::WordPress},
           {R"(<link href="/wp-content/themes/x/style.css">)", Plataforma::WordPress},
           {R"(<meta content="Joomla! - Open Source Content Management" name="generator">)", Plataforma::Joomla},
           {R"(<meta name="description" content="We migrated from Drupal">)", Plataforma::Otra},
           {R"(<!-- This is Squarespace. -->)", Plataforma::Squarespace},
           {R"(<meta name="generator" content="Joomla"><script src="/wp-content/x.js">)", Plataforma::WordPress},
           {R"(<div data-drupal-selector="x">)", Plataforma::Drupal},
       })
    EXPECT_EQ(Plataforma::de(c.html), c.esperada) << c.html;
}

TEST(Deteccion, TitleAndLanguage) {
  using Par = std::pair<std::optional<std::string>, std::optional<std::string>>;
  struct Caso {
    std::string_view html;
    Par esperado;
  };
  // Only the primary part of the language is kept, cut at "-" or "_": "pt_BR" gives "pt". Spaces
  // written around the title are trimmed, but the one that comes from "&nbsp;" stays. An empty or
  // blank title gives no value, whereas an empty lang gives an empty string, and a lang whose
  // quote never closes gives none.
  for (const Caso& c : std::initializer_list<Caso>{
           {R"(<html lang="en-US"><title> Inicio &amp; más </title>)", {"Inicio & más", "en"}},
           {R"(<HTML LANG=pt_BR class="x"><title>&nbsp;Inicio</title>)", {" Inicio", "pt"}},
           {R"(<html lang='es'><title></title>)", {std::nullopt, "es"}},
           {R"(<html lang=""><title>   </title>)", {std::nullopt, ""}},
           {R"(<html lang="en><title>x)", {std::nullopt, std::nullopt}},
           {R"(<html xml:lang="qu"><title>a</title>)", {"a", "qu"}},
           {R"(<html lang=>)", {std::nullopt, std::nullopt}},
       })
    EXPECT_EQ(titulo_e_idioma(c.html), c.esperado) << c.html;
}

}  // namespace
}  // namespace pelmo_absorber
