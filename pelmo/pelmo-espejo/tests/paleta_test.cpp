/*
 * Checks how colours are found in CSS, counted over a site and replaced in its files. The tests
 * climb in layers: reading a single channel or hex colour, finding colours with their byte
 * positions, limiting a page to its style elements and style attributes, replacing inside one
 * text, and last the palette and the colour change over a whole folder. Positions refer to the
 * full text even when just a stretch of it is scanned, since the replacement cuts there. A
 * callback runs before a file is rewritten and can stop the change.
 */
#include "pelmo_espejo/paleta.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/prueba.hpp"

namespace pelmo_espejo::paleta {
namespace {

namespace fs = std::filesystem;
using base::prueba::CarpetaTemporal;

// Writes a colour as six hex digits and appends the transparency after a slash exactly as the
// source spelled it, so the tables can check both.
std::vector<std::string> colores(std::string_view css) {
  std::vector<std::string> r;
  for (const Token& k : tokens(css)) r.push_back(k.rgb.texto() + (k.alfa ? "/" + *k.alfa : ""));
  return r;
}

TEST(Tokens, WhatIsAColour) {
  // A hex colour needs 3, 4, 6 or 8 digits and must not touch a name: a#fff, #fffg and #fff-x
  // fail. The fourth or the last two digits are transparency, so #beef is #bbeeee with f. The word
  // rgb is matched in either case but not at the end of a longer name. Comments are scanned as
  // well, so #123 inside one counts.
  const std::vector<std::pair<std::string_view, std::vector<std::string>>> casos = {
      {"#fff; #FFFFFF; rgb(255,255,255); rgb(100% 100% 100%)", {"#ffffff", "#ffffff", "#ffffff", "#ffffff"}},
      {"&#123; a#fff div#cafe #abcde #fffg #fff-x #fff_x", {}},
      {"#abcdef12 #f00a", {"#abcdef/12", "#ff0000/a"}},
      {"url(#beef)", {"#bbeeee/f"}},
      {"RGB(1,2,3) xrgb(1,2,3) -rgb(1,2,3) _rgb(1,2,3) 9rgb(1,2,3)", {"#010203"}},
      {"rgb(1,2) rgb(1,2,3,4,5) rgb(a,b,c) rgb(1,2,3,4 / 5) rgb(1,2,3", {}},
      {"rgb(300, -5, 12.5)", {"#ff000d"}},
      {"rgb(50%, 10%, 90%)", {"#7f1ae5"}},
      {"rgb(1 2 3 / 0.5) rgba(1,2,3,0.5) rgba(1,2,3) rgb(1,2,3,50%)",
       {"#010203/0.5", "#010203/0.5", "#010203", "#010203/50%"}},
      {"/* #123 */ content: \"é#ábc\"; x: 'ñ' #0a0b0c", {"#112233", "#0a0b0c"}},
      {"#", {}},
      {"rgb(", {}},
      {"#12", {}},
      {"#123", {"#112233"}},
  };
  for (const auto& [css, esperado] : casos) EXPECT_EQ(colores(css), esperado) << css;
  const auto k = tokens("a{color:rgba(9, 9, 9, .5)}");
  ASSERT_EQ(k.size(), 1u);
  // The eight bytes of a{color: come first. The end is one past the closing parenthesis: 8 + 17 =
  // 25.
  EXPECT_EQ(k[0].inicio, 8u);
  EXPECT_EQ(k[0].fin, 25u);
  // The rgba spelling shares the form of rgb.
  EXPECT_EQ(k[0].forma, Forma::Rgb);
}

TEST(Canal, NumbersAndPercentagesRoundHalvesAwayFromZero) {
  // Values are clamped to 0 to 255, and -1 marks text that is not a number. The percentages pin
  // exact results: 10% (25.5) gives 26 and 30% (76.5) gives 77, but 50% (127.5) gives 127 and 90%
  // (229.5) gives 229. A change to the arithmetic has to keep these.
  const std::vector<std::pair<std::string_view, int>> casos = {
      {"10%", 26}, {"30%", 77},  {"50%", 127},   {"90%", 229},  {"100%", 255}, {"12.5", 13},
      {" 7 ", 7},  {"300", 255}, {"-5", 0},      {"150%", 255}, {"-1%", 0},    {"1e2", 100},
      {"+.5", 1},  {"5 %", 13},  {"1e999", 255}, {"0.4999", 0}, {"x", -1},     {"", -1},
      {"%", -1},   {"1e", -1},   {"0x10", -1},   {"inf", -1},   {"1.2.3", -1}, {"- 1", -1}};
  for (const auto& [texto, valor] : casos) {
    const auto c = canal(texto);
    EXPECT_EQ(c ? int{*c} : -1, valor) << texto;
  }
}

// Stricter than the search in CSS: four or eight digits, which would carry transparency, are
// refused, and spaces are not trimmed.
TEST(LeerHex, ThreeOrSixDigitsOnly) {
  EXPECT_EQ(leer_hex("#F0a")->texto(), "#ff00aa");
  EXPECT_EQ(leer_hex("#0A1b2C")->texto(), "#0a1b2c");
  for (const char* malo : {"", "#", "fff", "#ffff", "#ffffff80", " #fff", "#fff ", "#ggg", "#abcde"})
    EXPECT_FALSE(leer_hex(malo)) << malo;
}

TEST(TramosCss, StyleElementsAndQuotedAttributes) {
  // Tag and attribute names match in either case. The unquoted style=x and data-style give no
  // stretch, which leaves three.
  const std::string p = "<STYLE media=x>a{}</Style><p STYLE='c:1' data-style=\"n\" style=x style=\"d\">";
  const auto t = tramos_css(p);
  ASSERT_EQ(t.size(), 3u);
  // A stretch is a start and an end, the end not included, and covers the content without its tags
  // or quotes.
  EXPECT_EQ(p.substr(t[0].first, t[0].second - t[0].first), "a{}");
  EXPECT_EQ(p.substr(t[1].first, t[1].second - t[1].first), "c:1");
  EXPECT_EQ(p.substr(t[2].first, t[2].second - t[2].first), "d");
  EXPECT_EQ(tramos_css("style=\"x\"").size(), 1u);  // at the very start
  // Neither a style element nor an attribute left open gives a stretch, so nothing runs on to the
  // end of the page.
  EXPECT_TRUE(tramos_css("<style>a{} <p style=\"unclosed").size() == 0);
  EXPECT_EQ(tramos_css("<style>x</style> style='").size(), 1u);
}

TEST(TokensDe, PagesCountOnlyTheirCss) {
  const std::string p = "<style>a{color:#f00}</style><p style=\"color:#f00\" color=\"#f00\">#f00</p>";
  const auto k = tokens_de("/x.html", p);
  // The color attribute and the visible text do not count in a page.
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(p.substr(k[1].inicio, k[1].fin - k[1].inicio), "#f00");
  // Proves that the position is counted from the start of the page and not of the stretch.
  EXPECT_EQ(k[1].inicio, p.find("#f00\" color"));
  // The route's extension decides: as .css the whole text is scanned, and all four appear.
  EXPECT_EQ(tokens_de("/x.css", p).size(), 4u);
}

TEST(Reemplazar, EachNotationKeepsItsFormAndTransparency) {
  const Color rojo{255, 0, 0}, verde{0, 255, 0};
  // The spelling of the transparency survives, as in CC, but a single digit is doubled (a becomes
  // aa) because the result has six colour digits. Any rgb notation comes out with commas, as rgba
  // when it has transparency. The match is exact, so #fe0000 stays, and the word red is not a
  // colour here.
  const std::vector<std::pair<std::string_view, std::string_view>> casos = {
      {"#F00", "#00ff00"},
      {"#f00a", "#00ff00aa"},
      {"#FF0000CC", "#00ff00CC"},
      {"rgb(255 0 0 / 50%)", "rgba(0, 255, 0, 50%)"},
      {"rgba(255,0,0,.3)", "rgba(0, 255, 0, .3)"},
      {"rgb(100%,0%,0%)", "rgb(0, 255, 0)"},
      {"#fe0000", "#fe0000"},
      {"a{b:#ff0000;c:#fe0000;d:red}", "a{b:#00ff00;c:#fe0000;d:red}"},
  };
  for (const auto& [antes, despues] : casos)
    EXPECT_EQ(reemplazar("/s.css", antes, rojo, verde).first, despues) << antes;
  EXPECT_EQ(reemplazar("/s.css", "#f00 #ff0000", rojo, verde).second, 2u);
  // A style attribute written inside a style element: the stretches overlap and the colour is
  // found twice; it is replaced once and the page stays well formed.
  const std::string raro = "<style>a{} x style=\"color:#f00\" y</style>";
  EXPECT_EQ(tokens_de("/r.html", raro).size(), 2u);
  const auto [nuevo, n] = reemplazar("/r.html", raro, rojo, verde);
  EXPECT_EQ(nuevo, "<style>a{} x style=\"color:#00ff00\" y</style>");
  EXPECT_EQ(n, 1u);
}

TEST(Paleta, CountsFilesOrderAndJson) {
  CarpetaTemporal t;
  // Two greens: letter case does not matter, and the one in the comment counts.
  t.escribir("a.css", "a{color:#ff0000;b:#00aa00} /* #00AA00 */");
  // Adds two reds, one per stretch; the color attribute is not CSS. Red then has three uses in two
  // files.
  t.escribir("b.html", "<style>p{color:#f00}</style><p style=\"color:#ff0000\" color=\"#123456\">");
  // None of these four adds #abcdef: the extension is matched by case, .xhtml is not read, the
  // underscore folder is skipped and the last file is not valid UTF-8.
  t.escribir("x.CSS", "#abcdef");
  t.escribir("x.xhtml", "<style>#abcdef</style>");
  t.escribir("_borrador/c.css", "#abcdef");
  t.escribir("roto.css", "#abcdef \xff");
  const auto p = paleta(t.ruta());
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(nlohmann::json(p).dump(),
            R"([{"color":"#ff0000","count":3,"files":2},{"color":"#00aa00","count":2,"files":1}])");
  // Raises green to three uses, level with red.
  t.escribir("e.css", "#00aa00");  // equal counts: text order
  EXPECT_EQ(paleta(t.ruta())[0].color, "#00aa00");
  CarpetaTemporal vacia;
  EXPECT_TRUE(paleta(vacia.ruta()).empty());
}

// Records what the callback receives and can make one call fail. The function holds a pointer to
// this object, so the object must outlive the call that uses it.
struct Vistos {
  std::vector<std::pair<std::string, std::string>> llamadas;
  int fallar_en = 0;  // the call that fails, 1-based; 0 never
  AntesDeEscribir funcion() {
    return [this](std::string_view ruta, std::string_view actual) -> base::Resultado<void, ErrorES> {
      // Recorded before the failure is decided, so the failing call is in the list too. The views
      // are copied into strings here.
      llamadas.emplace_back(ruta, actual);
      if (static_cast<int>(llamadas.size()) == fallar_en) return base::fallo(ErrorES{"disco lleno"});
      return {};
    };
  }
};

TEST(CambiarColor, RewritesStyleFilesOnlyAndShowsTheOldText) {
  CarpetaTemporal t;
  t.escribir("a.css", "a{color:#F00}");
  // The colour stands outside any CSS, so the page is neither rewritten nor shown to the callback.
  t.escribir("b.html", "<p color=\"#ff0000\">#ff0000</p>");
  t.escribir("c.htm", "<p style=\"color:rgb(255,0,0);border-color:#f00\">");
  t.escribir("d.js", "x='#ff0000'");
  Vistos v;
  const auto r = cambiar_color(t.ruta(), {255, 0, 0}, {0, 0, 255}, v.funcion());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rutas, (std::vector<std::string>{"/a.css", "/c.htm"}));
  // One in a.css and two in c.htm.
  EXPECT_EQ(r->reemplazos, 3u);
  // The callback gets the text from before the change, which is what a backup needs.
  EXPECT_EQ(v.llamadas,
            (std::vector<std::pair<std::string, std::string>>{
                {"/a.css", "a{color:#F00}"}, {"/c.htm", "<p style=\"color:rgb(255,0,0);border-color:#f00\">"}}));
  EXPECT_EQ(base::prueba::leer_todo(t / "a.css"), "a{color:#0000ff}");
  EXPECT_EQ(base::prueba::leer_todo(t / "c.htm"), "<p style=\"color:rgb(0, 0, 255);border-color:#0000ff\">");
  EXPECT_EQ(base::prueba::leer_todo(t / "d.js"), "x='#ff0000'");
  // The temporary name replaces the extension; it must be gone once the file is in place.
  EXPECT_FALSE(fs::exists(t / "a.pelmo-tmp"));

  Vistos nada;
  // The files now hold this blue, so there are matches, but changing a colour to itself writes
  // nothing and calls nothing.
  const auto igual = cambiar_color(t.ruta(), {0, 0, 255}, {0, 0, 255}, nada.funcion());
  ASSERT_TRUE(igual);
  EXPECT_TRUE(igual->rutas.empty());
  EXPECT_TRUE(nada.llamadas.empty());
}

// The callback runs before its own file is written, and there is no rollback: the first file keeps
// the new colour, the second and third are untouched.
TEST(CambiarColor, ABeforeWriteFailureStopsAtThatFile) {
  CarpetaTemporal t;
  for (const char* f : {"1.css", "2.css", "3.css"}) t.escribir(f, "a{color:#abc}");
  Vistos v;
  v.fallar_en = 2;
  const auto r = cambiar_color(t.ruta(), {0xaa, 0xbb, 0xcc}, {1, 2, 3}, v.funcion());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texto, "disco lleno");
  EXPECT_EQ(base::prueba::leer_todo(t / "1.css"), "a{color:#010203}");
  EXPECT_EQ(base::prueba::leer_todo(t / "2.css"), "a{color:#abc}");
  EXPECT_EQ(base::prueba::leer_todo(t / "3.css"), "a{color:#abc}");
  EXPECT_EQ(v.llamadas.size(), 2u);
}

TEST(CambiarColor, ATemporaryFileThatCannotBeWrittenIsReportedAndTheFileKept) {
  CarpetaTemporal t;
  t.escribir("s/a.css", "#abc");
  // A folder already holds the temporary name, which makes the write fail for root as well.
  fs::create_directory(t / "s/a.pelmo-tmp");
  // The callback may be null: the change then goes ahead without one.
  const auto r = cambiar_color(t.ruta(), {0xaa, 0xbb, 0xcc}, {1, 2, 3}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().texto.find("a.pelmo-tmp"), std::string::npos);
  EXPECT_EQ(base::prueba::leer_todo(t / "s/a.css"), "#abc");
}

}  // namespace
}  // namespace pelmo_espejo::paleta
