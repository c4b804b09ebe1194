/*
 * Feeds small HTML texts, single attributes and bare elements to the DOM helpers and compares what
 * comes back with exact text. Most cases concern what may stay in edited content: sanear works
 * through a whole body, while atributo_permitido judges one attribute and returns it, perhaps with
 * a shorter value, or nothing. The rest cover moving around the tree, changing it, and which
 * elements accept edited content.
 */
#include "pelmo_espejo/dom.hpp"

#include <gtest/gtest.h>

namespace pelmo_espejo::dom {
namespace {

// The body's content after `sanear`.
std::string saneado(std::string_view cuerpo) {
  NodoPtr doc = parsear(std::string("<!DOCTYPE html><body>") + std::string(cuerpo));
  NodoPtr body = buscar(doc, "body");
  // Cleans what is under the body in place; the body's own tag is not part of the returned text.
  dom::sanear(*body);
  return foreign_html::serializar_hijos(*body);
}

TEST(Sanear, KeepsStructureSvgAndSafeAttributesOnly) {
  struct Caso {
    std::string_view entrada, esperado;
  };
  // Elements meet one of three ends: kept, unwrapped so that the children stay (section, main), or
  // dropped with their content (script, form, iframe). A bad address costs only its attribute, so
  // the link text survives, but one data: candidate removes the whole srcset. Styles are filtered
  // by declaration and joined again with "; ", and the attribute goes when none is left. A tab
  // inside "javascript:" must not hide it, because browsers ignore tabs in addresses.
  for (const Caso& c : std::initializer_list<Caso>{
           {"<p onclick=x class=c>Hi<!--c--></p><script>y</script><section><em>e</em></section><form><p>f</p></form>",
            "<p class=\"c\">Hi</p><em>e</em>"},
           {"<svg viewBox=\"0 0 2 2\"><linearGradient id=g><stop offset=0></stop></linearGradient></svg>",
            "<svg viewBox=\"0 0 2 2\"><linearGradient id=\"g\"><stop offset=\"0\"></stop></linearGradient></svg>"},
           {"<svg><foreignObject><p>x</p></foreignObject><animate attributeName=href values=javascript:x></animate></svg>",
            "<svg></svg>"},
           {"<a href=\"JavaScript:alert(1)\">1</a><a href=\" vbscript:x\">2</a><a href=\"java\tscript:x\">3</a>",
            "<a>1</a><a>2</a><a>3</a>"},
           {"<a href=a.html>1</a><a href=/a>2</a><a href=#x>3</a><a href=mailto:a>4</a><a href=tel:123>5</a><a href=\"\">6</a>",
            "<a href=\"a.html\">1</a><a href=\"/a\">2</a><a href=\"#x\">3</a><a href=\"mailto:a\">4</a>"
            "<a href=\"tel:123\">5</a><a href=\"\">6</a>"},
           {"<img src=\"data:image/png;base64,AA\"><img src=\"data:image/svg+xml,x\"><img src=\"data:text/html,x\">"
            "<a href=\"data:image/png;base64,AA\">a</a>",
            "<img src=\"data:image/png;base64,AA\"><img><img><a>a</a>"},
           {"<img srcset=\"a.jpg 1x, data:image/png;base64,AA 2x\"><img srcset=\"a.jpg 1x,,b.jpg 2x\">",
            "<img><img srcset=\"a.jpg 1x,,b.jpg 2x\">"},
           {"<svg><use xlink:href=\"#icon\"></use><use xlink:href=\"sprite.svg#icon\"></use><use xlink:href=\"\"></use></svg>",
            "<svg><use xlink:href=\"#icon\"></use><use></use><use></use></svg>"},
           {"<p style=\"color: red;; background: url(javascript:x); font-size: 2em ;\">s</p>"
            "<p style=\"scroll-behavior: smooth\">b</p><p style=\"content: '\\\\41'\">c</p>",
            "<p style=\"color: red; font-size: 2em\">s</p><p>b</p><p>c</p>"},
           {"<div onload=a ONCLICK=b on=c one=d data-on=e data-x=f aria-label=g tabindex=1>d</div>",
            "<div data-on=\"e\" data-x=\"f\" aria-label=\"g\">d</div>"},
           {"<p xml:lang=es lang=es>x</p><iframe srcdoc=x></iframe><base href=//e><style>p{}</style><main><b>m</b></main>",
            "<p lang=\"es\">x</p><b>m</b>"},
       }) {
    EXPECT_EQ(saneado(c.entrada), c.esperado) << c.entrada;
  }
}

// An unwrapped element's children belong to the sanitized node afterwards.
TEST(Sanear, UnwrappedChildrenKnowTheirNewParent) {
  NodoPtr doc = parsear("<body><section><p>a</p></section>");
  NodoPtr body = buscar(doc, "body");
  dom::sanear(*body);
  NodoPtr p = buscar(body, "p");
  ASSERT_TRUE(p);
  // Finding p from above only proves the link downwards; this checks that the link upwards was
  // moved from the section to the body too.
  EXPECT_EQ(p->padre(), body);
}

TEST(AtributoPermitido, NamesPrefixesAndRewrittenStyles) {
  using foreign_html::EspacioAtributo;
  struct Caso {
    Atributo a;
    std::optional<std::string> valor;
  };
  // Names are compared without regard to case, so "Class" passes. A style can pass in part:
  // "color:red;x:expression(1)" comes back as "color:red", and it is refused only when nothing
  // remains. The one-letter name checks that a name shorter than "on" is handled.
  for (const Caso& c : std::initializer_list<Caso>{
           {{EspacioAtributo::Ninguno, "Class", "x"}, "x"},
           {{EspacioAtributo::XLink, "href", "#i"}, "#i"},
           {{EspacioAtributo::Xml, "lang", "es"}, std::nullopt},
           {{EspacioAtributo::Ninguno, "style", "behavior: x"}, std::nullopt},
           {{EspacioAtributo::Ninguno, "style", "color:red;x:expression(1)"}, "color:red"},
           {{EspacioAtributo::Ninguno, "style", "background:url('data:text/html,x')"}, std::nullopt},
           {{EspacioAtributo::Ninguno, "viewBox", "0 0 1 1"}, "0 0 1 1"},
           {{EspacioAtributo::Ninguno, "formaction", "/x"}, std::nullopt},
           {{EspacioAtributo::Ninguno, "o", "1"}, std::nullopt},
       }) {
    const auto r = atributo_permitido(c.a);
    EXPECT_EQ(r ? std::optional(r->valor) : std::nullopt, c.valor) << c.a.nombre << "=" << c.a.valor;
    if (r) {
      EXPECT_EQ(r->nombre, c.a.nombre);  // the name stays as written
    }
  }
}

TEST(Arbol, VisibleChildrenPathsAndAttributes) {
  // The byte order mark must vanish and the invalid byte \xff become U+FFFD, written as EF BF BD.
  // Of the body's children only the div and the p count as visible; the script, the line break and
  // the comment are skipped.
  NodoPtr doc = parsear("\xEF\xBB\xBF<body><script></script>\n<div a=1 b=2>x</div><!--c--><p>\xff</p>");
  NodoPtr body = buscar(doc, "body");
  const auto visibles = hijos_visibles(*body);
  ASSERT_EQ(visibles.size(), 2u);
  EXPECT_EQ(visibles[0]->nombre, "div");
  poner_atributo(*visibles[0], "a", "3");
  poner_atributo(*visibles[0], "b", std::nullopt);
  EXPECT_EQ(atributo(*visibles[0], "a"), "3");
  EXPECT_EQ(atributo(*visibles[0], "b"), std::nullopt);
  // The clone is taken after the attribute changes, so it carries a="3", no b, and the text
  // inside. Passing true to adoptar puts it before the script, as the first child.
  NodoPtr copia = dom::clonar(*visibles[0]);
  adoptar(*body, copia, true);
  EXPECT_EQ(dom::serializar(*doc),
            "<html><head></head><body><div a=\"3\">x</div><script></script>\n<div a=\"3\">x</div><!--c--><p>\xEF\xBF\xBD</p>"
            "</body></html>");
  quitar_scripts(*doc);
  EXPECT_FALSE(buscar(doc, "script"));
  EXPECT_FALSE(buscar(parsear("<frameset></frameset>"), "body"));
}

TEST(ContenidoEditable, RawTextAndRemovedElementsRefuse) {
  // The upper-case entry checks that the refusal ignores letter case.
  for (std::string_view n : {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", "noscript",
                             "textarea", "template", "base", "STYLE"})
    EXPECT_FALSE(contenido_editable(*elemento(std::string(n)))) << n;
  for (std::string_view n : {"p", "div", "section", "svg", "td"}) EXPECT_TRUE(contenido_editable(*elemento(std::string(n))));
}

}  // namespace
}  // namespace pelmo_espejo::dom
