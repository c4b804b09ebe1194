/*
 * Checks how a home page is turned into a frame for other content, using small pages written by
 * hand. Most cases go through cortar, which builds a whole document and passes it to de; the
 * others call the script filter, the theme variables, the menu cleaner and the tree helpers
 * directly. Many expectations compare serialized HTML byte for byte, so a change in attribute
 * quoting or node order shows up here.
 */
#include "pelmo_absorber/contenido/cascara.hpp"

#include <gtest/gtest.h>

#include "url_prueba.hpp"

namespace pelmo_absorber::contenido::cascara {
namespace {

using prueba::url;

const foreign_url::Url kBase = url("https://wp.example/");
// The tag that cabecera ends with and that pie closes with its leading "</main>". Content placed
// between the two completes the page.
constexpr std::string_view kAbre = "<main class=\"pt-principal\" id=\"contenido\">";

// cuerpo must bring its own body tags. With the default empty rutas no menu item is removed.
std::optional<Cascara> cortar(std::string_view cuerpo, std::string_view cabeza = "", const Rutas& rutas = {}) {
  return de("<!DOCTYPE html><html><head>" + std::string(cabeza) + "</head>" + std::string(cuerpo) + "</html>", rutas,
            kBase);
}

TEST(Cascara, WhereTheFrameIsCut) {
  // What stands between header and footer, here the main and the aside, is dropped and replaced by
  // the new main element.
  const auto hermanos = cortar("<body><header>H</header><main>M</main><aside>A</aside><footer>F</footer></body>");
  ASSERT_TRUE(hermanos);
  EXPECT_TRUE(hermanos->cabecera.ends_with("<header>H</header>" + std::string(kAbre))) << hermanos->cabecera;
  EXPECT_EQ(hermanos->pie, "</main><footer>F</footer></body></html>");

  // The wrapper stays open at the end of cabecera and is closed in pie, so neither half is
  // balanced alone. The paragraph after the wrapper is kept.
  const auto envoltura = cortar("<body><div class=\"w\"><header>H</header><main>M</main><footer>F</footer></div><p>x</p></body>");
  ASSERT_TRUE(envoltura);
  EXPECT_TRUE(envoltura->cabecera.ends_with("<div class=\"w\"><header>H</header>" + std::string(kAbre)));
  EXPECT_EQ(envoltura->pie, "</main><footer>F</footer></div><p>x</p></body></html>");

  // With two footers, the one after the main content marks the cut, and the first disappears with
  // what lies between.
  const auto dos = cortar("<body><header>H</header><footer>1</footer><main>M</main><footer>2</footer></body>");
  ASSERT_TRUE(dos);
  EXPECT_EQ(dos->pie, "</main><footer>2</footer></body></html>");

  // No frame comes back without both a header and a later footer. Braces in the page's own header,
  // footer or body class also refuse it, as they would mix with the placeholders that the frame
  // adds.
  for (std::string_view sin : {"<body><header>H</header><main>M</main></body>",
                               "<body><footer>F</footer><header>H</header></body>",
                               "<body><main>M</main><footer>F</footer></body>",
                               "<body><header>H</header><footer>{{x}}</footer></body>",
                               "<body><header>{{#a}}</header><footer>F</footer></body>",
                               "<body class=\"{{b}}\"><header>H</header><footer>F</footer></body>"})
    EXPECT_FALSE(cortar(sin)) << sin;
}

// The page's own title, description, og: data and canonical link describe the home page, so they
// must not remain in a frame used for other entries.
TEST(Cascara, HeadAndBody) {
  const auto c = cortar("<body class=\"home page\"><header><script>x()</script><script type=module src=m.js></script>"
                        "</header><footer>F</footer></body>",
                        "<title>T</title><meta name=\"Description\" content=d><meta property=\"og:title\" content=o>"
                        "<link rel=\"canonical\" href=/><link rel=\"https://api.w.org/\" href=/wp-json/>"
                        "<script src=a.js></script><link rel=stylesheet href=s.css><meta charset=utf-8>");
  ASSERT_TRUE(c);
  // The stylesheet and the charset keep their order and stand before the new title. Their
  // attributes appear quoted although the input had none, because the head is serialized again
  // from the tree.
  EXPECT_NE(c->cabecera.find("<head><link rel=\"stylesheet\" href=\"s.css\"><meta charset=\"utf-8\"><title>{{#entry.title}}"),
            std::string::npos)
      << c->cabecera;
  EXPECT_EQ(c->cabecera.find("canonical"), std::string::npos);
  EXPECT_EQ(c->cabecera.find("api.w.org"), std::string::npos);
  EXPECT_EQ(c->cabecera.find("x()"), std::string::npos);
  EXPECT_NE(c->cabecera.find("<script type=\"module\" src=\"m.js\">"), std::string::npos);
  // The page's own classes come first, so its theme rules still apply, and the frame's are
  // appended.
  EXPECT_NE(c->cabecera.find("<body class=\"home page pt pt-base-{{site.theme.base}}\">"), std::string::npos);
  // Comparing with false means that the text must be found: a body without a class attribute gets
  // one.
  EXPECT_EQ(cortar("<body><header></header><footer></footer></body>")->cabecera.find("<body class=\"pt pt-base-{{site.theme.base}}\">") ==
                std::string::npos,
            false);
}

// The rejected rows are near misses: a module without src, an id one step short of the accepted
// prefix, and a type with a leading space. The letter case of the type does not matter.
TEST(Cascara, ScriptsThatRemain) {
  struct Caso {
    std::string_view html;
    bool queda;
  };
  for (const Caso& c : std::initializer_list<Caso>{{"<script type=MODULE src=a></script>", true},
                                                   {"<script type=module>x</script>", false},
                                                   {"<script type=importmap></script>", true},
                                                   {"<script type=application/json id=wp-script-module-data-x></script>", true},
                                                   {"<script type=application/json id=wp-script-module-dat></script>", false},
                                                   {"<script type=application/ld+json></script>", false},
                                                   {"<script type=\" module\" src=a></script>", false},
                                                   {"<script></script>", false}}) {
    const auto doc = pelmo_espejo::dom::parsear(c.html);
    EXPECT_EQ(script_queda(*buscar(doc, "script")), c.queda) << c.html;
  }
}

TEST(Cascara, ThemeVariables) {
  // A single background colour sets two variables, --pt-fondo and --pt-superficie.
  const std::string v = variables("body{background-color:#fff;color:#111}");
  EXPECT_TRUE(v.starts_with("<style id=\"pelmo-cascara\">body.pt{--pt-fondo:#fff;--pt-superficie:#fff;--pt-texto:#111}body.pt "))
      << v;
  EXPECT_TRUE(v.ends_with("aspect-ratio:1/1}</style>"));
  // The start is the part derived from the theme, 8 is the length of "</style>", and 452 is the
  // fixed rules between them. Editing those rules means updating this number.
  EXPECT_EQ(v.size(), std::string("<style id=\"pelmo-cascara\">body.pt{--pt-fondo:#fff;--pt-superficie:#fff;--pt-texto:#111}").size() + 452 + 8);
  EXPECT_EQ(variables("p{color:red}"), "");
  EXPECT_EQ(variables("body {color:red}"), "");  // white space before the brace: not found
  // A brace inside the value makes it unusable, and with nothing else to set, no style element is
  // written.
  EXPECT_EQ(variables("body{font-family:a{b}"), "");
  // The search works on plain text, so "body{" is also found at the end of "tbody{". Values lose
  // their outer spaces: " 18px " becomes "18px".
  const std::string todo = variables("tbody{color:#222;font-size: 18px ;line-height:1.5}h1, h2, h3, h4, h5, h6{font-family:Serif}");
  EXPECT_NE(todo.find("body.pt{--pt-texto:#222;--pt-titulos:Serif;font-size:18px;line-height:1.5}"), std::string::npos) << todo;
  // Spaces around the name and the value are ignored, but the name must match in letter case and
  // the rule must be closed by a brace.
  EXPECT_EQ(declaracion("a{ color : x ; }", "a", "color"), "x");
  EXPECT_EQ(declaracion("a{Color:x}", "a", "color"), std::nullopt);
  EXPECT_EQ(declaracion("a{color:x", "a", "color"), std::nullopt);
}

// A menu entry is matched by the path its link resolves to, so the absolute address counts as
// "/mi-cuenta/". The whole item goes, nested list included. Links outside a list item stay, and so
// do items whose links have no address or a malformed one.
TEST(Cascara, MenusLinkingToReplacedPages) {
  const Rutas rutas = {"/mi-cuenta/"};
  const std::string pagina =
      "<html><head></head><body><ul><li><a href=\"/acerca/\">a</a></li><li><a href=\"https://wp.example/mi-cuenta/\">c</a>"
      "<ul><li>sub</li></ul></li><li><a>sin href</a><a href=\"http://[\">mala</a></li></ul>"
      "<p><a href=\"/mi-cuenta/\">suelto</a></p></body></html>";
  const std::string limpia = limpiar_menu(pagina, rutas, kBase);
  EXPECT_EQ(limpia,
            "<html><head></head><body><ul><li><a href=\"/acerca/\">a</a></li><li><a>sin href</a><a href=\"http://[\">mala</a>"
            "</li></ul><p><a href=\"/mi-cuenta/\">suelto</a></p></body></html>");
  // Without routes the input returns untouched; parsing and serializing it would have added html
  // and body tags.
  EXPECT_EQ(limpiar_menu("<b>x", {}, kBase), "<b>x");
  // The cut applies the same cleaning to the header, and the emptied list itself remains.
  const auto c = cortar("<body><header><ul><li><a href=/mi-cuenta/>c</a></li></ul></header><footer></footer></body>", "", rutas);
  ASSERT_TRUE(c);
  EXPECT_NE(c->cabecera.find("<header><ul></ul></header>"), std::string::npos) << c->cabecera;
}

// Text nodes have neither a name nor attributes, so both lookups give nullopt instead of failing.
TEST(Cascara, TreeHelpers) {
  const auto doc = pelmo_espejo::dom::parsear("<p id=a>uno<b>dos</b>tres</p>");
  const auto p = buscar(doc, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(nombre(*p), "p");
  EXPECT_EQ(nombre(*p->hijos().front()), std::nullopt);
  EXPECT_EQ(atr(*p, "id"), "a");
  EXPECT_EQ(atr(*p->hijos().front(), "id"), std::nullopt);
  // Only the direct text children are joined, so "dos", which is inside the b element, is left
  // out.
  EXPECT_EQ(texto(*p), "unotres");
  // The node found by buscar belongs to the document, so appending to it shows up when doc is
  // serialized.
  p->agregar(comentario("c"));
  EXPECT_EQ(pelmo_espejo::dom::serializar(*doc), "<html><head></head><body><p id=\"a\">uno<b>dos</b>tres<!--c--></p></body></html>");
}

}  // namespace
}  // namespace pelmo_absorber::contenido::cascara
