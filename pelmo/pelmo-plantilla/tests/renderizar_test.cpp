/*
 * Compiles small templates, renders them against values built by hand and compares the output, or
 * the exact error with its template name and line. Most cases are pairs of text and output that go
 * through revisar to the shared renderizar helper. That helper compiles the text as "t" into its
 * own copy of the Juego, so partials and assets added beforehand are visible and one case cannot
 * affect the next. Tests of nesting depth, of replacement and of the caller's buffer call the
 * Juego directly.
 */
#include <gtest/gtest.h>

#include "ayuda.hpp"

namespace pelmo_plantilla {
namespace {

using namespace prueba;

struct Caso {
  std::string_view texto;
  std::string_view salida;
};

// A failed ASSERT returns from this function only: the remaining cases of the table are skipped,
// but the calling test goes on.
void revisar(const Valor& raiz, std::initializer_list<Caso> casos, const Juego& juego = {}) {
  for (const Caso& c : casos) {
    auto r = renderizar(c.texto, raiz, juego);
    ASSERT_TRUE(r.ok()) << c.texto << ": " << mensaje(r.error());
    EXPECT_EQ(*r, c.salida) << c.texto;
  }
}

// The key `falta` is left out on purpose: a missing name writes nothing, just as null does. Lists
// and maps write nothing either, except in a raw tag, which refuses them.
TEST(Renderizar, WhatEachTagWritesForEachKind) {
  Valor raiz = M({{"texto", T("<b>\"Tom\" & 'Ana'</b>")},
                  {"html", H("<b>x</b>")},
                  {"si", B(true)},
                  {"no", B(false)},
                  {"nulo", Valor()},
                  {"lista", L({T("a")})},
                  {"mapa", M({{"k", T("v")}})}});
  revisar(raiz, {
                    {"{{texto}}", "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Ana&#39;&lt;/b&gt;"},
                    {"{{html}}", "&lt;b&gt;x&lt;/b&gt;"},  // HTML is escaped by two braces too
                    {"{{{html}}}", "<b>x</b>"},
                    {"{{si}}|{{no}}", "true|false"},
                    {"[{{nulo}}{{lista}}{{mapa}}{{falta}}]", "[]"},
                    {"[{{{nulo}}}{{{falta}}}]", "[]"},
                    {"{{js html}}|{{js si}}|{{js no}}", "<b>x<\\/b>|true|false"},
                    {"[{{js nulo}}{{js lista}}{{js mapa}}{{js falta}}]", "[]"},
                    {"{{mapa.k}}", "v"},
                    {"text }} with {braces}\n", "text }} with {braces}\n"},
                });
}

// Null and missing values pass a raw tag silently, so these four kinds are the ones left to
// refuse. An empty list or map is refused too.
TEST(Renderizar, RawTagRefusesWhatIsNotHtml) {
  Valor raiz = M({{"t", T("<b>")}, {"b", B(true)}, {"l", L({})}, {"m", M({})}});
  for (std::string_view nombre : {"t", "b", "l", "m"}) {
    std::string texto = "line one\n{{{ " + std::string(nombre) + " }}}";
    auto r = renderizar(texto, raiz);
    ASSERT_FALSE(r.ok()) << nombre;
    // The first "t" is the name the helper compiles under, not the key `t`. The name in the
    // failure has lost the blanks written around it.
    EXPECT_EQ(r.error(), Error::nuevo("t", 2, falla::CrudoNoHtml{std::string(nombre)}));
  }
}

// False, null, missing and empty texts, HTML and lists hide a section, but an empty map shows it.
// The `{{.}}` in the bodies prints the value that was pushed. An inverted section pushes nothing,
// so there `.` is still the root map, which prints as nothing.
TEST(Renderizar, SectionsByValueKind) {
  Valor raiz = M({{"si", B(true)},
                  {"no", B(false)},
                  {"nulo", Valor()},
                  {"texto", T("hola")},
                  {"vacio", T("")},
                  {"html", H("<i>")},
                  {"html_vacio", H("")},
                  {"lista", L({T("a"), T("b")})},
                  {"lista_vacia", L({})},
                  {"mapa_vacio", M({})}});
  revisar(raiz, {
                    {"{{#si}}[{{.}}]{{/si}}{{^si}}no{{/si}}", "[true]"},
                    {"{{#no}}yes{{/no}}{{^no}}[{{.}}]{{/no}}", "[]"},  // inverted: scopes unchanged
                    {"{{#nulo}}yes{{/nulo}}{{^nulo}}none{{/nulo}}", "none"},
                    {"{{#falta}}yes{{/falta}}{{^falta}}none{{/falta}}", "none"},
                    {"{{#texto}}[{{.}}]{{/texto}}{{^texto}}no{{/texto}}", "[hola]"},
                    {"{{#vacio}}yes{{/vacio}}{{^vacio}}empty{{/vacio}}", "empty"},
                    {"{{#html}}[{{{.}}}]{{/html}}{{^html}}no{{/html}}", "[<i>]"},
                    {"{{#html_vacio}}yes{{/html_vacio}}{{^html_vacio}}empty{{/html_vacio}}", "empty"},
                    {"{{#lista}}<{{.}}>{{/lista}}{{^lista}}no{{/lista}}", "<a><b>"},
                    {"{{#lista_vacia}}yes{{/lista_vacia}}{{^lista_vacia}}empty{{/lista_vacia}}",
                     "empty"},
                    {"{{#mapa_vacio}}yes{{/mapa_vacio}}{{^mapa_vacio}}no{{/mapa_vacio}}", "yes"},
                });
}

TEST(Renderizar, FirstAndLastFollowTheInnermostList) {
  Juego juego;
  ASSERT_TRUE(juego.agregar("pos", "[{{#@first}}true{{/@first}}{{^@first}}false{{/@first}}]").ok());
  // The list `uno` has a single element, which is both first and last. The rows of `filas` differ
  // in length, so the inner and outer positions can be told apart.
  Valor raiz = M({{"items", L({T("a"), T("b")})},
                  {"uno", L({M({{"m", M({})}})})},
                  {"filas", L({M({{"celdas", L({T("x"), T("y"), T("z")})}}),
                               M({{"celdas", L({T("w")})}})})}});
  // Outside a list both names have no value: a script variable writes nothing and an inverted
  // section shows. In `filas`, the first row writes `xyz`, then `;` at index 2 of 3, then `true`
  // because the row itself is at index 0. The second row writes `w;` and then `false`, from index
  // 1.
  revisar(raiz, {
                    {"{{#items}}{{.}}{{^@last}}, {{/@last}}{{/items}}", "a, b"},
                    // `{{@first}}` would be an asset tag: the names are read through sections
                    // or a script variable
                    {"{{#items}}{{js @first}}/{{js @last}} {{/items}}", "true/false false/true "},
                    {"[{{js @first}}{{js @last}}]{{^@first}}outside{{/@first}}", "[]outside"},
                    // seen through a non-list section and through a partial
                    {"{{#uno}}{{#m}}{{js @first}}{{js @last}}{{/m}}{{/uno}}", "truetrue"},
                    {"{{#items}}{{> pos}}{{/items}}", "[true][false]"},
                    // nested lists: the inner list decides, the outer returns after it
                    {"{{#filas}}{{#celdas}}{{.}}{{#@last}};{{/@last}}{{/celdas}}{{js @first}} "
                     "{{/filas}}",
                     "xyz;true w;false "},
                },
          juego);
}

// The same names stand at several levels with different values, so the output tells which scope
// answered.
TEST(Renderizar, NamesResolveInTheFirstMapThatHoldsThem) {
  Valor raiz = M({{"title", T("outer")},
                  {"x", M({{"y", T("outer x.y")}})},
                  {"a", M({{"b", T("outer a.b")}})},
                  {"page", M({{"x", T("text")}, {"inner", M({{"a", M({})}})}})},
                  {"items", L({T("plain"), M({{"title", T("own")}})})},
                  {"", M({{"x", T("under the empty key")}})}});
  // The first key alone picks the scope. For `a.b` inside `inner`, the empty map `a` found there
  // decides, and the root's `a.b` is not tried. In `{{.x}}` the part before the dot is an empty
  // key, which the root holds.
  revisar(raiz, {
                    {"{{#page}}{{title}}{{/page}}", "outer"},
                    {"[{{page.x.y}}]", "[]"},  // page.x is a text: no fallback outwards
                    {"{{#page}}{{#inner}}[{{a.b}}]{{/inner}}{{/page}}", "[]"},
                    {"{{#items}}{{title}} {{/items}}", "outer own "},  // texts are not searched
                    {"{{.x}}", "under the empty key"},
                    {"{{#page}}{{#x}}{{.}}{{/x}}{{/page}}", "text"},
                });
}

// A line that holds nothing but a section tag still leaves its newline in the output, and a list
// repeats the newlines of its body for each element.
TEST(Renderizar, TextAroundTagsIsKeptByteForByte) {
  Valor raiz = M({{"s", B(true)}, {"items", L({T("a"), T("b")})}});
  revisar(raiz, {
                    {"<ul>\n{{#s}}\n  <li>x</li>\n{{/s}}\n</ul>", "<ul>\n\n  <li>x</li>\n\n</ul>"},
                    {"{{#items}}\n{{.}}\n{{/items}}\n", "\na\n\nb\n\n"},
                    {"\xc3\xa9\xe2\x80\xa8\r\n", "\xc3\xa9\xe2\x80\xa8\r\n"},
                });
}

TEST(Renderizar, ScriptEscapingOfAValue) {
  Valor raiz = M({{"x", T("</script>\n\"")}});
  // The outer quotes are template text and stay; the one inside the value gets a backslash.
  revisar(raiz, {{"var s = \"{{js x}}\";", "var s = \"<\\/script>\\n\\\"\";"}});
}

TEST(Renderizar, AssetsWithOrWithoutLeadingSlash) {
  Juego juego;
  juego.recursos["style.css"] = "/assets/style.abc.css";
  juego.recursos["a&b.js"] = "/assets/a&b.1.js";
  // All leading slashes are dropped for the lookup, so three spellings reach one key. The path
  // found is escaped as HTML, which turns `&` into `&amp;`. The root can be null because asset
  // tags do not look at the scopes.
  revisar(Valor(), {{"{{@ /style.css}}|{{@style.css}}|{{@ //style.css }}",
                     "/assets/style.abc.css|/assets/style.abc.css|/assets/style.abc.css"},
                    {"{{@ a&b.js}}", "/assets/a&amp;b.1.js"}},
          juego);
  auto r = renderizar("\n\n{{@ /missing.css }}", Valor(), juego);
  ASSERT_FALSE(r.ok());
  // The error keeps the path as it was written, slash included, not the key that was looked up.
  EXPECT_EQ(r.error(), Error::nuevo("t", 3, falla::SinRecurso{"/missing.css"}));
  // The sigil wins over the special name.
  r = renderizar("{{@first}}", Valor(), juego);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::nuevo("t", 1, falla::SinRecurso{"first"}));
}

// A partial sees the scopes at the place where it is included, so `cabeza` prints T at the root
// and P inside `page`.
TEST(Renderizar, PartialsShareScopesAndReportTheirOwnErrors) {
  Juego juego;
  ASSERT_TRUE(juego.agregar("cabeza", "<h1>{{title}}</h1>").ok());
  ASSERT_TRUE(juego.agregar("roto", "ok\n{{{title}}}").ok());
  Valor raiz = M({{"title", T("T")}, {"page", M({{"title", T("P")}})}});
  revisar(raiz, {{"{{> cabeza}}{{#page}}{{> cabeza}}{{/page}}", "<h1>T</h1><h1>P</h1>"}}, juego);

  auto r = renderizar("{{#page}}\n{{> roto}}{{/page}}", raiz, juego);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::nuevo("roto", 2, falla::CrudoNoHtml{"title"}));

  // A missing partial has no text of its own to point at, so the error names the template that
  // includes it.
  r = renderizar("a\n{{> nadie}}", raiz, juego);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::nuevo("t", 2, falla::SinParcial{"nadie"}));
}

TEST(Renderizar, PartialsNestThirtyTwoDeepAndNoFurther) {
  // n0 includes n1 … includes n33; n_i is entered at depth i when rendering starts at n0.
  Juego juego;
  for (int i = 0; i < 33; ++i) {
    ASSERT_TRUE(juego.agregar("n" + std::to_string(i), "{{> n" + std::to_string(i + 1) + "}}").ok());
  }
  ASSERT_TRUE(juego.agregar("n33", "end").ok());
  // Starting one step later puts n33 at depth 32, the deepest allowed.
  auto r = juego.renderizar("n1", Valor());
  ASSERT_TRUE(r.ok()) << mensaje(r.error());
  EXPECT_EQ(*r, "end");
  r = juego.renderizar("n0", Valor());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::nuevo("n33", 0, falla::Ciclo{}));

  // The renderer keeps no record of open partials: a template that includes itself is stopped by
  // the same depth bound.
  ASSERT_TRUE(juego.agregar("yo", "x{{> yo}}").ok());
  r = juego.renderizar("yo", Valor());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::nuevo("yo", 0, falla::Ciclo{}));
}

TEST(Renderizar, MissingTemplate) {
  Juego juego;
  auto r = juego.renderizar("page", Valor());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), Error::nuevo("page", 0, falla::NoExiste{}));
}

// The text before the raw tag is already in the buffer when the tag fails, so it has to be cut off
// again.
TEST(Renderizar, AFailedRenderLeavesTheBufferAsItWas) {
  Juego juego;
  ASSERT_TRUE(juego.agregar("p", "a lot of text before {{{x}}}").ok());
  std::string salida = "earlier page";
  auto r = juego.renderizar_en("p", M({{"x", T("no")}}), salida);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(salida, "earlier page");
  // The same buffer can be used after a failure. Success appends right behind the earlier content,
  // with no separator.
  ASSERT_TRUE(juego.renderizar_en("p", M({{"x", H("<i>")}}), salida).ok());
  EXPECT_EQ(salida, "earlier pagea lot of text before <i>");
}

// The new text is compiled before the stored template is touched, so a failure leaves "two" in
// place.
TEST(Juego, AgregarReplacesButABrokenTextLeavesTheOldTemplate) {
  Juego juego;
  ASSERT_TRUE(juego.agregar("p", "one").ok());
  ASSERT_TRUE(juego.agregar("p", "two").ok());
  auto roto = juego.agregar("p", "{{#a}}");
  ASSERT_FALSE(roto.ok());
  EXPECT_EQ(roto.error(), Error::nuevo("p", 1, falla::SeccionAbierta{"a"}));
  auto r = juego.renderizar("p", Valor());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "two");
  // The second call assigned to the existing entry instead of adding another.
  EXPECT_EQ(juego.plantillas.size(), 1u);
}

}  // namespace
}  // namespace pelmo_plantilla
