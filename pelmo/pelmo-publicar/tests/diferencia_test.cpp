/*
 * Tests the comparison of two publications of a site and the text extraction under it. The helpers
 * turn short lists of lines into pages and manifests, so that a case can state just the lines that
 * differ and the kinds of line expected back. Other tests run tables of markup through
 * `texto_visible`, `parrafos` and `es_pagina`. One test sorts a whole set of files into new,
 * deleted, changed, markup only and others, and the last feeds in random markup.
 */
#include "pelmo_publicar/diferencia.hpp"

#include <gtest/gtest.h>

#include <random>

namespace pelmo_publicar::diferencia {
namespace {

using keldo_arbol::manifiesto::Hash;
using keldo_arbol::manifiesto::Manifiesto;
using C = Linea::Clase;
using Lineas = std::vector<std::string>;

// Each entry gets only the hash of its bytes, so two manifests differ exactly where the texts do.
Manifiesto manifiesto(const Textos& archivos) {
  Manifiesto m;
  for (const auto& [ruta, bytes] : archivos) m.entradas[ruta].hash = Hash::de(base::vista(bytes));
  return m;
}

// One paragraph per line, so each given line comes back as one visible line.
std::string pagina(const Lineas& lineas) {
  std::string r = "<!doctype html><body>";
  for (const std::string& l : lineas) r += "<p>" + l + "</p>\n";
  return r;
}

Lineas diez() {
  Lineas r;
  for (int i = 0; i < 10; ++i) r.push_back("linea " + std::to_string(i));
  return r;
}

// Compares two versions of a single page. When no visible text changed there is no changed page,
// and the result is empty.
std::vector<Linea> lineas_de(const Lineas& a, const Lineas& b) {
  const Textos desde{{"/p.html", pagina(a)}}, hasta{{"/p.html", pagina(b)}};
  const Diferencia d = diferencia(manifiesto(desde), manifiesto(hasta), desde, hasta);
  return d.cambiadas.empty() ? std::vector<Linea>{} : d.cambiadas[0].lineas;
}

std::vector<C> clases(const std::vector<Linea>& l) {
  std::vector<C> r;
  for (const Linea& x : l) r.push_back(x.clase);
  return r;
}

TEST(Hunks, ContextAndGapsAroundReplacements) {
  struct Caso {
    std::vector<int> reemplazos;
    std::vector<C> esperado;
  };
  const C Q = C::Queda, S = C::Sale, E = C::Entra, G = C::Salto;
  for (const Caso& c : std::initializer_list<Caso>{
           {{0}, {S, E, Q, Q}},
           {{5}, {G, Q, Q, S, E, Q, Q}},
           {{2, 7}, {Q, Q, S, E, Q, Q, Q, Q, S, E, Q, Q}},
           {{2, 8}, {Q, Q, S, E, Q, Q, G, Q, Q, S, E, Q}},
           {{9}, {G, Q, Q, S, E}},
       }) {
    Lineas b = diez();
    for (int i : c.reemplazos) b[i] = "nueva " + std::to_string(i);
    const auto l = lineas_de(diez(), b);
    EXPECT_EQ(clases(l), c.esperado) << c.reemplazos.size() << " " << c.reemplazos[0];
  }
  // The texts: context from the old side, removed then added lines.
  Lineas b = diez();
  b[5] = "cinco";
  const auto l = lineas_de(diez(), b);
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[1], (Linea{C::Queda, "linea 3"}));
  EXPECT_EQ(l[3], (Linea{C::Sale, "linea 5"}));
  EXPECT_EQ(l[4], (Linea{C::Entra, "cinco"}));
  EXPECT_EQ(l[6], (Linea{C::Queda, "linea 7"}));
}

// Blocks and breaks start a new line, while inline elements, hidden parts and scripts do not split
// the text around them. The title comes first; an svg's title serves when the page has none or a
// blank one. A no-break space comes out as a plain space, and a byte that is not UTF-8 as the
// replacement character.
TEST(TextoVisible, LinesAsAReaderSeesThem) {
  struct Caso {
    std::string html;
    Lineas lineas;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"", {}},
           {"<title> A \n title </title><p>x", {"A title", "x"}},
           {"<body><svg><title>icon</title><text>no</text></svg><p>x", {"icon", "x"}},
           {"<title> </title><svg><title>second</title></svg>", {"second"}},
           {"a<div hidden>h</div>b", {"ab"}},
           {"a<script>s</script>b", {"ab"}},
           {"<p>a<br>b</p>", {"a", "b"}},
           {"<div><span>a</span><span>b</span></div>", {"ab"}},
           {"<div>a <i>b</i></div>", {"a b"}},
           {"<p hidden>x</p><template><p>t</p></template><noscript>n</noscript><p aria-hidden=true>v</p>", {"v"}},
           {"<nav>menu</nav><main><h1>T</h1><p>body\u00a0text</p></main><footer>f</footer>",
            {"menu", "T", "body text", "f"}},
           // Scripting on: markup in a head noscript is text, so it neither shows nor ends the head.
           {"<head><noscript><p>no js</p><img src=a></noscript><title>T</title></head><body>b",
            {"T", "b"}},
           {"<p>caf\xC3\xA9 \xFF ok</p>", {"caf\xC3\xA9 \xEF\xBF\xBD ok"}},
       }) {
    EXPECT_EQ(texto_visible(c.html), c.lineas) << c.html;
  }
}

// The first article is preferred to main, and main to the whole page. Line breaks and runs of
// spaces become one space, and blank paragraphs are dropped. Unlike `texto_visible`, hidden and
// script text counts here, hence "hs".
TEST(Parrafos, OfTheMainContent) {
  struct Caso {
    std::string html;
    Lineas parrafos;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"<main><p>m</p></main><article><p>a1</p><p>a2</p></article><article><p>b</p></article>", {"a1", "a2"}},
           {"<main><p>m</p></main><p>out</p>", {"m"}},
           {"<header><p>h</p></header><p>b</p><footer><p>f</p></footer>", {"h", "b", "f"}},
           {"<p>  uno<br>\n dos </p><p>   </p>", {"uno dos"}},
           {"<p hidden>h<script>s</script></p>", {"hs"}},
       }) {
    EXPECT_EQ(parrafos(c.html), c.parrafos) << c.html;
  }
}

// The ending is matched without regard to case and needs its dot: ".htm" alone is a page, while
// "html" and "notes.xhtml" are not.
TEST(EsPagina, ByTheEndOfThePath) {
  for (std::string_view si : {"/a.html", "INDEX.HTM", ".htm", "/x/y.HtMl"}) EXPECT_TRUE(es_pagina(si)) << si;
  for (std::string_view no : {"notes.xhtml", "page.html.gz", "html", "/style.css", ""}) EXPECT_FALSE(es_pagina(no)) << no;
}

// A page that moved with the same bytes counts as one new and one deleted, as "/a/index.html" and
// "/b/index.html" show.
TEST(Diferencia, SortsPagesAndCountsOtherFiles) {
  const Textos desde{{"/a/index.html", "<p>x"},   {"/same.html", "<p>s"},  {"/style.css", "a{}"},
                     {"/old.js", "1"},            {"/marcado.html", "<p>m"}, {"/texto.html", "<title>T</title><p>y"},
                     {"/nada.html", "<p>1"}};
  const Textos hasta{{"/b/index.html", "<p>x"},     {"/same.html", "<p>s"},   {"/style.css", "b{}"},
                     {"/logo.png", "png"},          {"/marcado.html", "<p class=c>m"},
                     {"/texto.html", "<title>U</title><p>y"}, {"/nada.html", "<p>2"}};
  const Manifiesto md = manifiesto(desde), mh = manifiesto(hasta);
  // Only pages present on both sides with different hashes need their text read; "/same.html" and
  // the stylesheet are not asked for.
  EXPECT_EQ(a_leer(md, mh), (Lineas{"/marcado.html", "/nada.html", "/texto.html"}));
  // The caller read nothing for /nada.html: both sides are empty.
  Textos td = desde, th = hasta;
  td.erase("/nada.html");
  th.erase("/nada.html");
  const Diferencia d = diferencia(md, mh, td, th);
  EXPECT_EQ(d.nuevas, Lineas{"/b/index.html"});
  EXPECT_EQ(d.borradas, Lineas{"/a/index.html"});
  // "/marcado.html" gained just a class, so its visible text is equal. "/nada.html" joins it
  // because two missing texts compare equal too, although its hashes differ.
  EXPECT_EQ(d.solo_marcado, (Lineas{"/marcado.html", "/nada.html"}));
  ASSERT_EQ(d.cambiadas.size(), 1u);
  EXPECT_EQ(d.cambiadas[0].ruta, "/texto.html");
  // The title counts as a visible line: "T" goes out, "U" comes in and "y" stays, which gives the
  // one and one counted below.
  EXPECT_EQ(d.cambiadas[0].lineas,
            (std::vector<Linea>{{C::Sale, "T"}, {C::Entra, "U"}, {C::Queda, "y"}}));
  EXPECT_EQ(d.cambiadas[0].salen(), 1u);
  EXPECT_EQ(d.cambiadas[0].entran(), 1u);
  // The three files that are not pages: the changed stylesheet, the deleted script and the added
  // image.
  EXPECT_EQ(d.otros, 3u);

  EXPECT_EQ(diferencia(md, md, desde, desde), Diferencia{});
}

// Random and mutated markup: the parse and the walk stay inside their input.
TEST(TextoVisible, SurvivesRandomMarkup) {
  // The fixed seed gives the same 400 documents in every run, so a failure can be repeated.
  std::mt19937 rng(5);
  // The pieces include tags left open, an unfinished comment and a lone UTF-8 lead byte. The
  // results are thrown away: the test passes if both functions return.
  const std::string piezas[] = {"<p>", "</p>", "<noscript>", "</noscript>", "<div hidden>", "<svg>", "<title>",
                                "</title>", "<template>", "<br>", "x", " ", "\xC3", "<table><tr>", "<!--", "<script>"};
  for (int i = 0; i < 400; ++i) {
    std::string html;
    for (int k = 0; k < 40; ++k) html += piezas[rng() % std::size(piezas)];
    (void)texto_visible(html);
    (void)parrafos(html);
  }
}

}  // namespace
}  // namespace pelmo_publicar::diferencia
