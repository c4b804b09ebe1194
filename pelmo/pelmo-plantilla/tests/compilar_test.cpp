/*
 * Compiles template texts and checks the result from several sides: the exact error with its line,
 * the node tree, the lists from rutas and parciales, and rendered output where that shows how an
 * odd text was read. Tests that need only the compiled form call Plantilla::compilar, while those
 * that need output go through the shared renderizar helper. The last test compiles nothing and
 * checks the messages and catalogue data of failures built by hand.
 */
#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "pelmo_plantilla/plantilla.hpp"

namespace pelmo_plantilla {
namespace {

TEST(Compilar, EachErrorKindWithItsLine) {
  struct Caso {
    std::string_view texto;
    Falla falla;
    std::size_t linea;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"a\nb {{ x", falla::SinCerrar{}, 2},
           {"{{{x}}", falla::SinCerrar{}, 1},  // a triple tag needs three closing braces
           {"{{a}}\n{{b}}\n\n{{/c}}", falla::CierreSuelto{"c"}, 4},
           {"{{#a}}{{/a}}{{/ a }}", falla::CierreSuelto{"a"}, 1},
           {"\n{{#a}}\n\n{{/b}}", falla::Cruzada{"b", "a", 2}, 4},
           {"{{#a}}{{#b}}{{/a}}{{/b}}", falla::Cruzada{"a", "b", 1}, 1},
           {"x\n{{ \t\n }}", falla::Vacia{}, 2},
           {"{{\u00a0\u3000\u2003}}", falla::Vacia{}, 1},  // Unicode blanks are trimmed too
           {"1\n2\n{{#s}}\nbody", falla::SeccionAbierta{"s"}, 3},
           {"{{#a}}\n{{^b}}\n{{/b}}\n{{#c}}", falla::SeccionAbierta{"c"}, 4},
           {"{{#a}}\n{{#b}}", falla::SeccionAbierta{"b"}, 2},  // the innermost one
       }) {
    auto r = Plantilla::compilar("pagina", c.texto);
    // ASSERT rather than EXPECT, because error() below needs a failed result.
    ASSERT_FALSE(r.ok()) << c.texto;
    EXPECT_EQ(r.error(), Error::nuevo("pagina", c.linea, c.falla)) << c.texto << "\n"
                                                                   << mensaje(r.error());
  }
}

// A text of a million nested sections once overflowed the stack; the bound stops it early.
TEST(Compilar, SectionsNestAHundredDeepAndNoFurther) {
  // Each opener ends in a newline, so the opener at depth k stands on line k and the line of an
  // error tells the depth reached.
  auto anidadas = [](std::size_t n) {
    std::string texto;
    for (std::size_t i = 0; i < n; ++i) texto += "{{#.}}\n";
    texto += "x";
    for (std::size_t i = 0; i < n; ++i) texto += "{{/.}}";
    return texto;
  };
  // The root must be a value that shows: an empty map does, and `.` pushes it again at each level.
  // A null root would hide the outermost section and leave the output empty.
  auto r = prueba::renderizar(anidadas(SECCIONES_MAXIMAS), prueba::M({}));
  ASSERT_TRUE(r.ok()) << mensaje(r.error());
  EXPECT_EQ(*r, std::string(SECCIONES_MAXIMAS, '\n') + "x");
  // The reported line is that of the first opener over the bound, not one near the end of the
  // million.
  auto honda = Plantilla::compilar("p", anidadas(1'000'000));
  ASSERT_FALSE(honda.ok());
  EXPECT_EQ(honda.error(), Error::nuevo("p", SECCIONES_MAXIMAS + 1, falla::Honda{}));
  EXPECT_EQ(id_catalogo(falla::Honda{}), "pelmo-def-tpl-too-deep");
}

TEST(Compilar, AcceptsTheOddButValidForms) {
  // Each compiles; the output shows how it was read.
  using namespace prueba;
  struct Caso {
    std::string_view texto;
    std::string_view salida;
  };
  // The key `js` tells the two readings apart: `{{js}}` prints J as a variable, while `{{js   x
  // }}` prints X as a script variable. No key is empty, so `{{{}}}` and `{{#}}` find nothing and
  // write nothing.
  Valor raiz = M({{"a", T("A")}, {"js", T("J")}, {"x", T("X")}});
  for (const Caso& c : std::initializer_list<Caso>{
           {"{{a}}}", "A}"},                // the first closer wins
           {"}} {a}", "}} {a}"},            // braces outside tags are text
           {"{{{}}}", ""},                   // a raw tag with an empty name
           {"{{#}}in{{/}}", ""},             // a section named by the empty string
           {"{{js   x }}", "X"},
           {"{{js}}|{{ js }}", "J|J"},      // no name after `js`: a variable called js
           {"{{\u00a0a\u2003}}", "A"},
           {"a{{! {{ not a tag }}b", "ab"},  // a comment ends at the first closer
           {"{{!}}{{! multi\nline }}", ""},
           {"{{# a }}{{/a}}", ""},
       }) {
    auto r = renderizar(c.texto, raiz);
    ASSERT_TRUE(r.ok()) << c.texto << ": " << mensaje(r.error());
    EXPECT_EQ(*r, c.salida) << c.texto;
  }
}

// Newlines beside section tags are kept: the one after `{{#s}}` opens the section's first text,
// and the one after `{{/s}}` becomes the third top-level node.
TEST(Compilar, KeepsTextAndLinesOfNodes) {
  auto r = Plantilla::compilar("p", "<a>\n{{#s}}\n  {{x}}\n{{/s}}\n");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->nodos.size(), 3u);
  EXPECT_EQ(std::get<Nodo::Texto>(r->nodos[0].v).texto, "<a>\n");
  const auto& seccion = std::get<Nodo::Seccion>(r->nodos[1].v);
  EXPECT_EQ(seccion.linea, 2u);
  EXPECT_FALSE(seccion.invertida);
  ASSERT_EQ(seccion.hijos.size(), 3u);
  EXPECT_EQ(std::get<Nodo::Texto>(seccion.hijos[0].v).texto, "\n  ");
  EXPECT_EQ(std::get<Nodo::Variable>(seccion.hijos[1].v).linea, 3u);
  EXPECT_EQ(std::get<Nodo::Texto>(r->nodos[2].v).texto, "\n");
}

// A section gives its own name but not those of its children, so `e` is absent. Partials, assets
// and comments give none, and a repeated name is listed again with its own line.
TEST(Compilar, RutasListsTopLevelNamesOnly) {
  auto r = Plantilla::compilar(
      "p", "{{entry.a}}{{{b}}}{{js c}}\n{{#d}}{{e}}{{/d}}{{^f}}{{/f}}{{> p}}{{@ x}}{{!g}}\n{{entry.a}}");
  ASSERT_TRUE(r.ok());
  using Ruta = std::pair<std::string, std::size_t>;
  EXPECT_EQ(r->rutas(), (std::vector<Ruta>{
                            {"entry.a", 1}, {"b", 1}, {"c", 1}, {"d", 2}, {"f", 2}, {"entry.a", 3}}));
}

// Unlike rutas, this walk enters sections, inverted ones too, and keeps the order of the text.
TEST(Compilar, ParcialesDepthFirstWithDuplicates) {
  auto r = Plantilla::compilar("p", "{{> a}}{{#s}}{{>b}}{{^t}}{{> c}}{{/t}}{{/s}}{{> d}}{{> a}}");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->parciales(), (std::vector<std::string>{"a", "b", "c", "d", "a"}));
}

TEST(Compilar, ErrorMessagesAndCatalogArguments) {
  Falla cruzada = falla::Cruzada{"b", "a", 3};
  EXPECT_EQ(id_catalogo(cruzada), "pelmo-def-tpl-crossed");
  using Args = std::vector<std::pair<std::string_view, std::string>>;
  EXPECT_EQ(argumentos(cruzada), (Args{{"closes", "b"}, {"open", "a"}, {"line", "3"}}));
  EXPECT_EQ(mensaje(cruzada), "\u201cb\u201d is closed while the open section is \u201ca\u201d (line 3)");
  EXPECT_EQ(id_catalogo(falla::SinRecurso{"/x.css"}), "pelmo-def-tpl-no-asset");
  EXPECT_EQ(argumentos(falla::SinRecurso{"/x.css"}), (Args{{"path", "/x.css"}}));
  EXPECT_EQ(mensaje(falla::CrudoNoHtml{"t"}),
            "`{{{t}}}` does not escape, and \u201ct\u201d is not HTML: use `{{t}}`");
  // The message of an Error puts the template name and the line before the message of its failure.
  EXPECT_EQ(mensaje(Error::nuevo("base", 7, falla::SinCerrar{})),
            "base: line 7: `{{` is never closed");
  EXPECT_TRUE(argumentos(falla::Ciclo{}).empty());
  EXPECT_EQ(id_catalogo(falla::SinRecurso{}), "pelmo-def-tpl-no-asset");
  EXPECT_EQ(id_catalogo(falla::SinCerrar{}), "pelmo-def-tpl-unclosed");
}

}  // namespace
}  // namespace pelmo_plantilla
