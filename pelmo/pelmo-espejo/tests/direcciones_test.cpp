/*
 * Parses short HTML texts, runs one rewriting step on the tree and compares the serialized result
 * with exact text, so attribute order, quoting and spacing count as much as the addresses. Address
 * rules are tested alone, on a base folder and a url, and again through whole pages whose relative
 * links become rooted in that folder. The last cases build the editor's view of a page and parse
 * it again.
 */
#include <gtest/gtest.h>

#include "pelmo_espejo/dom.hpp"

namespace pelmo_espejo::dom {
namespace {

// Writes the body's children without the body tag itself. The result of buscar is dereferenced
// unchecked, so the page must have a body, which a frameset page lacks.
std::string cuerpo(const NodoPtr& doc) { return foreign_html::serializar_hijos(*buscar(doc, "body")); }

// The first image has a data: placeholder, so data-src and data-srcset are copied over it; the
// second already has a real src and keeps b.jpg. Rewritten attributes move to the end of their
// tag. A class list is rebuilt only when a hiding class leaves it: "lazyload" alone becomes an
// empty class, while "x  y" keeps both spaces.
TEST(Destapar, LazyImagesAndHidingClasses) {
  NodoPtr doc = parsear(
      "<body><img src=\"data:image/gif;base64,R0\" data-src=a.jpg class=\"lazyload wide\" data-srcset=\"a.jpg 1x\">"
      "<img src=b.jpg data-src=a.jpg><div class=lazyload>d</div><p class=\"x  y\">p</p>");
  destapar(*doc);
  EXPECT_EQ(cuerpo(doc),
            "<img data-src=\"a.jpg\" data-srcset=\"a.jpg 1x\" class=\"wide\" src=\"a.jpg\" srcset=\"a.jpg 1x\">"
            "<img src=\"b.jpg\" data-src=\"a.jpg\"><div class=\"\">d</div><p class=\"x  y\">p</p>");
}

TEST(Absoluta, RoutesFromAFolder) {
  struct Caso {
    std::string_view base, url;
    std::optional<std::string> esperado;
  };
  // A nullopt means the address must stay as written: fragments, rooted paths, other schemes,
  // template marks and the empty text. Climbing stops at the root, so "../../a.css" from /blog/
  // gives /a.css. Outer blanks are trimmed, but the inner one in "a b.png" is kept unescaped.
  for (const Caso& c : std::initializer_list<Caso>{
           {"/blog/", "img/a.png", "/blog/img/a.png"},
           {"/blog/", "../a.css?v=2#x", "/a.css?v=2#x"},
           {"/blog/", "../../a.css", "/a.css"},
           {"/blog/", "sub/", "/blog/sub/"},
           {"/blog/", "./", "/blog/"},
           {"/blog/", "..", "/"},
           {"/blog/", "?page=2", "/blog/?page=2"},
           {"/blog/", " a.png ", "/blog/a.png"},
           {"/", "a b.png", "/a b.png"},
           {"/blog/", "#top", std::nullopt},
           {"/blog/", "/x", std::nullopt},
           {"/blog/", "//x", std::nullopt},
           {"/blog/", "mailto:a", std::nullopt},
           {"/blog/", "data:image/png;base64,AA", std::nullopt},
           {"/blog/", "{{ url }}", std::nullopt},
           {"/blog/", "", std::nullopt},
       }) {
    EXPECT_EQ(absoluta(c.base, c.url), c.esperado) << c.base << " " << c.url;
  }
}

// The srcset is rebuilt with single spaces and ", " between candidates. In a style only the blanks
// inside url( ) go, and the quotes stay as they were, present or absent. The title "t.html" looks
// like an address but must not change.
TEST(Absolutizar, CandidateListsAndStyleUrls) {
  NodoPtr doc = parsear(
      "<body><img srcset=\"a.jpg   1x,b.jpg 2x\" data-src=c.jpg src=\"/d.jpg\">"
      "<div style=\"background:url( 'img/a.png' ) no-repeat;mask:url(m.svg)\"></div>"
      "<form action=enviar></form><a href=\"x.html#y\" title=\"t.html\">a</a>");
  absolutizar(*doc, "/blog/");
  EXPECT_EQ(cuerpo(doc),
            "<img srcset=\"/blog/a.jpg 1x, /blog/b.jpg 2x\" data-src=\"/blog/c.jpg\" src=\"/d.jpg\">"
            "<div style=\"background:url('/blog/img/a.png') no-repeat;mask:url(/blog/m.svg)\"></div>"
            "<form action=\"/blog/enviar\"></form><a href=\"/blog/x.html#y\" title=\"t.html\">a</a>");
}

// A title is trimmed before use: "  Nuevo  " is added to a head that has none, and a blank one
// leaves "Viejo" in place. In the last case the page has its own base element, so p.html stays
// relative and still resolves against /x/.
TEST(CopiarA, LinksTitlesAndBase) {
  EXPECT_EQ(copiar_a("<head><link href=s.css></head><body><a href=p.html>p</a>", "/blog/", "  Nuevo  "),
            "<html><head><link href=\"/blog/s.css\"><title>Nuevo</title></head><body><a href=\"/blog/p.html\">p</a>"
            "</body></html>");
  EXPECT_EQ(copiar_a("<title>Viejo</title><a href=p.html>p</a>", "/blog/", "   "),
            "<html><head><title>Viejo</title></head><body><a href=\"/blog/p.html\">p</a></body></html>");
  EXPECT_EQ(copiar_a("<base href=\"/x/\"><title>V</title><a href=p.html>p</a>", "/blog/", "N &"),
            "<html><head><base href=\"/x/\"><title>N &amp;</title></head><body><a href=\"p.html\">p</a></body></html>");
}

TEST(Referencias, InDocumentOrder) {
  std::vector<std::string> v;
  // The tree is a temporary that ends with this statement; v owns its strings, so it can be
  // compared afterwards. The lazy data-src, the style url and the form action are not collected,
  // and the trailing comma in the srcset adds no empty entry.
  referencias::ir(*parsear("<a href=x><img src=y srcset=\"z 1x, w 2x, \" data-src=v style=\"background:url(u)\"></a>"
                           "<svg><use xlink:href=\"#s\"></use></svg><video poster=p></video><form action=f></form>"),
                  v);
  EXPECT_EQ(v, (std::vector<std::string>{"x", "y", "z", "w", "#s", "p"}));
}

TEST(ParaEditar, ScriptsOutEditorIn) {
  // The base element goes first in the head, ahead of whatever relies on it. The JSON block
  // precedes the editor script because an inline script runs as soon as it is parsed and can only
  // find elements before it.
  const std::string vista = para_editar(
      "<html><head><title>T</title><script>a()</script></head><body onload=x()><script>b()</script>"
      "<p onclick=\"c()\"><a href=\" JavaScript:d()\">a</a><a href=\"e.html\">e</a></p>"
      "<img src=\"data:,\" data-src=\"i.png\" onerror=f()></body></html>",
      "/blog/", "p{}", "editor()", "{\"x\":1}");
  EXPECT_EQ(vista,
            "<html><head><base href=\"/blog/\" data-pelmo=\"\"><title>T</title><style data-pelmo=\"\">p{}</style></head>"
            "<body><p><a>a</a><a href=\"e.html\">e</a></p><img data-src=\"i.png\" src=\"i.png\">"
            "<script type=\"application/json\" id=\"pelmo-datos\" data-pelmo=\"\">{\"x\":1}</script>"
            "<script data-pelmo=\"\">editor()</script></body></html>");
}

// The browser parses the view's text: it must give back the tree it came from, or markup hidden
// in it could come alive. Elements that would move are emptied, raw text holding markup
// too, and frames lose `data:` documents; siblings keep their places.
TEST(ParaEditar, TheViewIsWhatASecondParseGives) {
  struct Caso {
    std::string_view cuerpo, vista;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"<math><mtext><table><mglyph><style><img src=x onerror=f()>", "<math><mtext><mglyph></mglyph><table></table></mtext></math>"},
           {"<svg></p><style><a id=\"</style><img src=1 onerror=f()>\">", "<svg></svg><p></p><style></style>"},
           {"<xmp><img src=x></xmp><p>b</p>", "<xmp></xmp><p>b</p>"},
           {"<iframe src=\" data:text/html,x\"></iframe><object data=\"data:,\"></object><embed src=a.swf>",
            "<iframe></iframe><object></object><embed src=\"a.swf\">"},
           {"<isindex type=image src=x onerror=f()><p>b</p>", "<isindex type=\"image\" src=\"x\"></isindex><p>b</p>"},
           {"<!--c--><p>a<!--d--></p><style>p{}</style>", "<p>a</p><style>p{}</style>"},
       }) {
    const std::string vista = para_editar("<body>" + std::string(c.cuerpo), "/", "", "", "{}");
    EXPECT_EQ(vista, "<html><head><base href=\"/\" data-pelmo=\"\"><style data-pelmo=\"\"></style></head><body>" +
                         std::string(c.vista) +
                         "<script type=\"application/json\" id=\"pelmo-datos\" data-pelmo=\"\">{}</script>"
                         "<script data-pelmo=\"\"></script></body></html>")
        << c.cuerpo;
    // Matching the expected text is not enough: it must also come out of a second parse and
    // serialization unchanged.
    EXPECT_EQ(dom::serializar(*parsear(vista)), vista) << c.cuerpo;
  }
}

}  // namespace
}  // namespace pelmo_espejo::dom
