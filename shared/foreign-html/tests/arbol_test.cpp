#include "foreign_html/arbol.hpp"

#include <gtest/gtest.h>

namespace foreign_html {
namespace {

TEST(Serializar, FollowsTheSerializationRules) {
  struct Caso {
    std::string_view entrada, esperado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"<p>a &amp; b &lt; c</p>", "<p>a &amp; b &lt; c</p>"},
           {"<script>if (a<b && c>d) x()</script>", "<script>if (a<b && c>d) x()</script>"},
           {"<style>p > a { }</style>", "<style>p > a { }</style>"},
           {"<textarea><b></textarea>", "<textarea>&lt;b&gt;</textarea>"},
           {"a<br>b<img src=x.png><hr/>", "a<br>b<img src=\"x.png\"><hr>"},
           {"<a title='\"<x>&'>l</a>", "<a title=\"&quot;&lt;x&gt;&amp;\">l</a>"},
           {"x\xC2\xA0y", "x&nbsp;y"},
           {"<svg viewbox=\"0 0 1 1\"><foreignobject><p>t</p></foreignobject><lineargradient/></svg>",
            "<svg viewBox=\"0 0 1 1\"><foreignObject><p>t</p></foreignObject><linearGradient></linearGradient></svg>"},
           {"<svg><use xlink:href=\"#a\" xml:lang=\"es\"/></svg>",
            "<svg><use xlink:href=\"#a\" xml:lang=\"es\"></use></svg>"},
           {"<template><td>c</td></template>", "<template><td>c</td></template>"},
           {"<my-widget Data-X=1>w</my-widget>", "<my-widget data-x=\"1\">w</my-widget>"},
           {"<!-- c --><p>unclosed", "<!-- c --><p>unclosed</p>"},
           {"<table><tr><td>1</table>", "<table><tbody><tr><td>1</td></tr></tbody></table>"},
       }) {
    NodoPtr f = analizar_fragmento(c.entrada);
    EXPECT_EQ(serializar_hijos(*f), c.esperado) << c.entrada;
  }
}

TEST(Analizar, WholeDocumentWithImpliedElementsAndDoctype) {
  NodoPtr d = analizar("<!doctype html><title>T</title><p>x");
  EXPECT_EQ(serializar_hijos(*d), "<!DOCTYPE html><html><head><title>T</title></head><body><p>x</p></body></html>");
}

// Browsers read `isindex` as an unknown, inert element; gumbo's old expansion into a form
// would hand its `onerror` to an `input type=image` once written back.
TEST(Analizar, IsindexStaysAnInertElement) {
  NodoPtr d = analizar("<body><isindex type=image src=x onerror=f() action=/a prompt=p name=n><p>b");
  EXPECT_EQ(serializar_hijos(*d), "<html><head></head><body><isindex type=\"image\" src=\"x\" onerror=\"f()\" "
                                  "action=\"/a\"></isindex><p>b</p></body></html>");
}

// gumbo aborts on a CDATA section at an integration point inside a table; there the section is
// its text alone, and elsewhere it stays what it was.
TEST(Analizar, CdataSectionsNeverAbortTheParse) {
  struct Caso {
    std::string_view entrada, cuerpo;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"<table><svg><desc><![CDATA[a]]>b", "<svg><desc>ab</desc></svg><table></table>"},
           {"<table><math><mi><![CDATA[a<b&c]]>", "<math><mi>a&lt;b&amp;c</mi></math><table></table>"},
           {"<table><svg><title><![CDATA[x", "<svg><title>x</title></svg><table></table>"},
           {"<svg><style><![CDATA[.a{fill:red}]]></style></svg>", "<svg><style>.a{fill:red}</style></svg>"},
           {"<p><![CDATA[a>b]]>", "<p><!--[CDATA[a-->b]]&gt;</p>"},
       }) {
    for (const NodoPtr& d : {analizar(c.entrada), analizar_con_scripts(c.entrada)})
      EXPECT_EQ(serializar_hijos(*d), "<html><head></head><body>" + std::string(c.cuerpo) + "</body></html>") << c.entrada;
    EXPECT_EQ(serializar_hijos(*analizar_fragmento(c.entrada)), c.cuerpo) << c.entrada;
  }
}

// gumbo aborts once an SVG or MathML `select`, `td`, `th` or `html` is open as it leaves an HTML
// select, a template or a table opened above it; foreign content knows none of them as such, so
// the tree is what a browser builds.
TEST(Analizar, ForeignSelectOrCellNeverAbortsTheParse) {
  struct Caso {
    std::string_view entrada, cuerpo;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"<table><svg><select><foreignObject><select><td>",
            "<svg><select><foreignObject><select></select></foreignObject></select></svg>"
            "<table><tbody><tr><td></td></tr></tbody></table>"},
           {"<table><svg><select><desc><select><tr>",
            "<svg><select><desc><select></select></desc></select></svg><table><tbody><tr></tr></tbody></table>"},
           {"<table><math><select><mi><select></table>",
            "<math><select><mi><select></select></mi></select></math><table></table>"},
           {"<table><tr><td><svg><select><foreignObject><select><td>",
            "<table><tbody><tr><td><svg><select><foreignObject><select></select></foreignObject></select></svg></td>"
            "<td></td></tr></tbody></table>"},
           {"<table><svg><select><foreignObject><p><select><td>",
            "<svg><select><foreignObject><p><select></select></p></foreignObject></select></svg>"
            "<table><tbody><tr><td></td></tr></tbody></table>"},
           // No HTML select: leaving the template is enough.
           {"<table><math><select><mi><template></template><td>",
            "<math><select><mi><template></template></mi></select></math><table><tbody><tr><td></td></tr></tbody></"
            "table>"},
           // An end tag in any case closes a foreign one; one in a comment is text.
           {"<table><svg><SELECT x=1><g></Select><select><title><select><caption>",
            "<svg><select x=\"1\"><g></g></select><select><title><select></select></title></select></svg>"
            "<table><caption></caption></table>"},
           {"<table><svg><!-- <select> --><select><desc><select></select></select><td>x",
            "<svg><!-- <select> --><select><desc><select></select></desc></select><td>x</td></svg><table></table>"},
           // The page writing the name the parse lends a foreign select.
           {"<table><svg><sel3ct></sel3ct><select/><select><desc><select><th>",
            "<svg><sel3ct></sel3ct><select></select><select><desc><select></select></desc></select></svg>"
            "<table><tbody><tr><th></th></tr></tbody></table>"},
           {"<table><svg><td><foreignObject><template></template></table>",
            "<svg><td><foreignObject><template></template></foreignObject></td></svg><table></table>"},
           {"<table><svg><td><foreignObject><select></table>",
            "<svg><td><foreignObject><select></select></foreignObject></td></svg><table></table>"},
           {"<table><tr><td><math><th><mi><select></select></th>y</table>",
            "<table><tbody><tr><td><math><th><mi><select></select></mi></th>y</math></td></tr></tbody></table>"},
           {"<table><svg><t0></t0><td><desc><template></template></td>x</table>",
            "<svg><t0></t0><td><desc><template></template></desc></td>x</svg><table></table>"},
           {"<table><tr><td><svg><th><title><table><table>y</table>",
            "<table><tbody><tr><td><svg><th><title><table></table>y<table></table></title></th></svg></td></tr></tbody>"
            "</table>"},
           {"<math><html><mi><select></select></math>x", "<math><html><mi><select></select></mi></html></math>x"},
           {"<svg><html><desc><template></template></svg>x",
            "<svg><html><desc><template></template></desc></html></svg>x"},
       }) {
    for (const NodoPtr& d : {analizar(c.entrada), analizar_con_scripts(c.entrada)})
      EXPECT_EQ(serializar_hijos(*d), "<html><head></head><body>" + std::string(c.cuerpo) + "</body></html>")
          << c.entrada;
    EXPECT_EQ(serializar_hijos(*analizar_fragmento(c.entrada)), c.cuerpo) << c.entrada;
  }
}

// Where gumbo's reading strays from a browser's for other reasons (a foreign `head`, which a
// browser does not make), it still must not abort.
TEST(Analizar, ForeignHeadNeverAbortsTheParse) {
  for (std::string_view entrada :
       {"<svg><head><foreignObject><select></select></svg>", "<svg><head><title><table><table></body>",
        "<svg><head><desc><select><textarea></body>"}) {
    EXPECT_FALSE(serializar(*analizar(entrada)).empty()) << entrada;
    EXPECT_FALSE(serializar(*analizar_con_scripts(entrada)).empty()) << entrada;
    EXPECT_FALSE(serializar_hijos(*analizar_fragmento(entrada)).empty()) << entrada;
  }
}

// Past what the parse spends on judging select tags the rest become unknown elements, still
// named `select`, and the process lives.
TEST(Analizar, ManySelectsAfterForeignContentStayBounded) {
  std::string html = "<table><svg><select><foreignObject>";
  for (int i = 0; i < 20000; ++i) html += "<select></select>";
  NodoPtr d = analizar(html + "<select><td>x");
  const std::string s = serializar(*d);
  EXPECT_TRUE(s.ends_with("<table><tbody><tr><td>x</td></tr></tbody></table></body></html>"))
      << s.substr(s.size() - 100);
  EXPECT_NE(s.find("<svg><select><foreignObject><select></select>"), std::string::npos);
}

TEST(Analizar, TemplateContentsLiveInTheirOwnFragment) {
  NodoPtr f = analizar_fragmento("<template><b>x</b></template>");
  const NodoPtr& t = f->hijos().at(0);
  ASSERT_TRUE(t->es_elemento("template"));
  EXPECT_TRUE(t->hijos().empty());
  ASSERT_EQ(t->contenido->hijos().size(), 1u);
  EXPECT_TRUE(t->contenido->hijos()[0]->es_elemento("b"));
}

TEST(Analizar, DeepNestingIsCappedAndKeepsEveryElement) {
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "<div>";
  NodoPtr d = analizar(html + "fin");
  std::size_t profundidad = 0;
  for (NodoPtr n = d; !n->hijos().empty(); n = n->hijos().front()) ++profundidad;
  EXPECT_LE(profundidad, 520u);
  const std::string s = serializar(*d);
  std::size_t divs = 0;
  for (std::size_t i = 0; (i = s.find("<div>", i)) != std::string::npos; ++i) ++divs;
  EXPECT_EQ(divs, 100000u);
  EXPECT_NE(s.find("fin"), std::string::npos);
}

// Long runs of elements whose ends are implied, far past the depth bound in tags but never deep
// in the tree, read as they always did: the bound adds no element and moves none.
TEST(Analizar, ImpliedEndsPastTheBoundAreUntouched) {
  struct Caso {
    std::string una, esperada, antes = "", despues = "";
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"<p>x", "<p>x</p>"},
           {"<p>a<div>b</div>", "<p>a</p><div>b</div>"},
           {"<li>x", "<li>x</li>", "<ul>", "</ul>"},
           {"<dt>a<dd>b", "<dt>a</dt><dd>b</dd>", "<dl>", "</dl>"},
           {"<tr><td>a<td>b", "<tr><td>a</td><td>b</td></tr>", "<table><tbody>", "</tbody></table>"},
           {"<option>a", "<option>a</option>", "<select>", "</select>"},
           {"<h1>a<h2>b", "<h1>a</h1><h2>b</h2>"},
           {"<br><img src=x><svg><path/></svg>", "<br><img src=\"x\"><svg><path></path></svg>"},
           {"<script><div></script><!--<div>-->", "<script><div></script><!--<div>-->", "<div>", "</div>"},
       }) {
    std::string html = c.antes, esperado = c.antes;
    for (int i = 0; i < 2000; ++i) {
      html += c.una;
      esperado += c.esperada;
    }
    html += c.despues;
    esperado += c.despues;
    const NodoPtr d = analizar(html);
    const NodoPtr cuerpo = d->hijos().back()->hijos().back();
    EXPECT_EQ(serializar_hijos(*cuerpo), esperado) << c.una;
  }
}

TEST(Nodo, CloneIsDeepAndDetached) {
  NodoPtr d = analizar(
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">"
      "<template><i>t</i></template><p class=a>x</p>");
  EXPECT_EQ(d->hijos().at(0)->publico, "-//W3C//DTD HTML 4.01//EN");
  EXPECT_EQ(d->hijos().at(0)->sistema, "http://www.w3.org/TR/html4/strict.dtd");
  NodoPtr copia = clonar(*d);
  EXPECT_EQ(serializar(*copia), serializar(*d));
  NodoPtr plantilla = copia->hijos().at(1)->hijos().at(0)->hijos().at(0);
  ASSERT_TRUE(plantilla->es_elemento("template"));
  plantilla->contenido->hijos().at(0)->poner_atributo("id", "n");
  EXPECT_NE(serializar(*copia), serializar(*d));
  EXPECT_EQ(clonar(*plantilla)->padre(), nullptr);
}

TEST(Nodo, EditsMoveAndKeepNodesAlive) {
  NodoPtr f = analizar_fragmento("<div><p>a</p><span>b</span></div>");
  NodoPtr div = f->hijos().at(0);
  NodoPtr p = div->hijos().at(0);
  NodoPtr span = div->hijos().at(1);
  span->desenvolver();
  EXPECT_EQ(serializar(*div), "<div><p>a</p>b</div>");
  EXPECT_EQ(span->padre(), nullptr);

  f->agregar(p);  // moves it out of the div
  EXPECT_EQ(serializar_hijos(*f), "<div>b</div><p>a</p>");
  EXPECT_EQ(p->padre(), f);

  p->poner_atributo("class", "x");
  p->poner_atributo("class", "y");
  EXPECT_EQ(serializar(*p), "<p class=\"y\">a</p>");
  p->quitar_atributo("class");

  f.reset();  // the document goes; a held subtree stays usable
  EXPECT_EQ(p->padre(), nullptr);
  EXPECT_EQ(serializar(*p), "<p>a</p>");
  div->insertar_antes(Nodo::texto("<&>"), div->hijos().at(0).get());
  EXPECT_EQ(serializar(*div), "<div>&lt;&amp;&gt;b</div>");
}

}  // namespace
}  // namespace foreign_html
