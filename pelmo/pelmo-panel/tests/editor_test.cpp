// The editors' data: the block catalogue against its published table, TOML <-> JSON, defect
// and contrast rows, theme options and pages, labels, and stylesheets written into a preview.
#include "pelmo_panel/editor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/prueba.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::editor {
namespace {

namespace modelo = pelmo_core::modelo;

// "name*:data" per field; items add "[min..max]{...}", choices "(a|b)".
std::string firma(const nlohmann::json& campos) {
  // Recurses through "fields", so an items field carries the signature of its own subfields: the
  // one in columns gives "items*:items[2..3]{body*:markdown, image:media, alt:text}". The contains
  // checks come first because operator[] on a const nlohmann json must not be given a missing key.
  std::string r;
  for (const auto& c : campos) {
    if (!r.empty()) r += ", ";
    r += c["name"].get<std::string>() + (c["required"].get<bool>() ? "*" : "") + ":" + c["data"].get<std::string>();
    if (c.contains("options")) {
      std::string o;
      for (const auto& x : c["options"]) o += (o.empty() ? "" : "|") + x.get<std::string>();
      r += "(" + o + ")";
    }
    if (c.contains("fields"))
      r += "[" + std::to_string(c["min"].get<int>()) + ".." + std::to_string(c["max"].get<int>()) + "]{" +
           firma(c["fields"]) + "}";
  }
  // A block with no fields gives an empty string; the order of the fields is part of the result,
  // so moving one changes the signature.
  return r;
}

// Kinds are matched by position, and variants and fields as joined strings, so reordering the
// catalogue fails here just as adding or removing an entry does.
TEST(Catalogo, TheTwelveClasses) {
  const std::vector<std::array<std::string, 3>> tabla = {
      {"hero", "centered,split,background",
       "title*:text, subtitle:long_text, image:media, alt:text, button:text, link:link"},
      {"text", "one,two", "heading:text, body*:markdown"},
      {"image", "normal,wide", "image*:media, alt:text, caption:text"},
      {"gallery", "grid,masonry", "heading:text, items*:items[1..200]{image*:media, alt:text, caption:text}"},
      {"cards", "grid,list,overlay",
       "heading:text, items*:items[1..60]{title*:text, text:long_text, image:media, alt:text, link:link}"},
      {"carousel", "full,cards",
       "heading:text, items*:items[1..40]{image*:media, alt:text, title:text, text:long_text}"},
      {"columns", "normal", "heading:text, items*:items[2..3]{body*:markdown, image:media, alt:text}"},
      {"quote", "normal", "text*:long_text, author:text"},
      {"faq", "normal", "heading:text, items*:items[1..100]{question*:text, answer*:markdown}"},
      {"cta", "normal,banner", "title*:text, text:long_text, button*:text, link*:link"},
      {"form", "normal",
       "heading:text, fields*:items[1..30]{name*:text, label*:text, type:choice(text|email|tel|textarea), "
       "required:bool}, button*:text, action:link, sent:text"},
      {"html", "normal", "html*:html"},
  };
  const auto catalogo = catalogo_json();
  // Stops the test on a size mismatch, since the loop indexes the catalogue with positions taken
  // from the table.
  ASSERT_EQ(catalogo.size(), tabla.size());
  for (std::size_t i = 0; i < tabla.size(); ++i) {
    const auto& c = catalogo[i];
    EXPECT_EQ(c["kind"], tabla[i][0]);
    std::string v;
    for (const auto& x : c["variants"]) v += (v.empty() ? "" : ",") + x.get<std::string>();
    // The kind is printed on failure because the joined strings alone don't say which row broke.
    EXPECT_EQ(v, tabla[i][1]) << tabla[i][0];
    EXPECT_EQ(firma(c["fields"]), tabla[i][2]) << tabla[i][0];
  }
  EXPECT_EQ(dato_json(pelmo_core::bloques::TipoDato::TextoLargo), "long_text");
}

// One object holds the shapes an editor can submit: blanks, nulls, nesting, numbers at the edge of
// the integer range and Windows line endings.
TEST(Conversion, SubmittedValuesToToml) {
  const auto enviado = nlohmann::json::parse(R"({"title":"","items":[{"image":null}],"n":3,
      "big":18446744073709551615,"neg":-4,"f":1.5,"ok":true,"crlf":"a\r\nb\r\n","blank":"  ","sp":" x ",
      "list":["", "a", null]})");
  const auto v = a_toml(enviado);
  // Must hold before the next line, which dereferences both the result and the pointer that como
  // returns.
  ASSERT_TRUE(v);
  const auto& t = *v->como<modelo::Tabla>();
  // Empty and whitespace-only strings lose their key altogether, so a field left blank isn't
  // stored as "".
  EXPECT_FALSE(t.contains("title"));
  EXPECT_FALSE(t.contains("blank"));
  // The null inside the item is dropped, but the emptied item stays in its list as an empty table:
  // [{"image":null}] becomes [{}].
  EXPECT_EQ(t.at("items"), modelo::Valor(modelo::Lista{modelo::Valor(modelo::Tabla{})}));
  EXPECT_EQ(t.at("n"), modelo::Valor(std::int64_t{3}));
  // 18446744073709551615 is 2^64-1, too big for int64, so it turns into a double instead of
  // wrapping to a negative number.
  ASSERT_TRUE(t.at("big").como<double>());
  // Exact equality works because the literal and the converted value both round to the same
  // double, 2^64.
  EXPECT_EQ(*t.at("big").como<double>(), 18446744073709551615.0);
  EXPECT_EQ(t.at("neg"), modelo::Valor(std::int64_t{-4}));
  EXPECT_EQ(t.at("f"), modelo::Valor(1.5));
  EXPECT_EQ(t.at("ok"), modelo::Valor(true));
  // Each CRLF becomes a single LF, and the final line break is kept.
  EXPECT_EQ(t.at("crlf"), modelo::Valor("a\nb\n"));
  // Spaces around real text are kept; only a string with nothing else in it counts as blank.
  EXPECT_EQ(t.at("sp"), modelo::Valor(" x "));
  // Lists drop empty strings and nulls too, so ["", "a", null] shrinks to one element.
  EXPECT_EQ(t.at("list"), modelo::Valor(modelo::Lista{modelo::Valor("a")}));
  // A null at the top level has no TOML value, so the result is empty.
  EXPECT_FALSE(a_toml(nullptr));
  // The largest int64, 2^63-1, stays an integer even when it arrives as unsigned; this is the
  // upper edge of the integer branch.
  EXPECT_EQ(a_toml(9223372036854775807ULL), modelo::Valor(std::int64_t{9223372036854775807LL}));
}

TEST(Conversion, StoredValuesToJson) {
  modelo::FechaHora fecha;
  fecha.fecha = modelo::Fecha{2024, 5, 6};
  fecha.hora = modelo::Hora{7, 8, 9, 0};
  fecha.desfase_minutos = 0;
  const modelo::Valor v = modelo::Tabla{{"d", fecha},
                                        {"nan", std::numeric_limits<double>::quiet_NaN()},
                                        {"inf", std::numeric_limits<double>::infinity()},
                                        {"l", modelo::Lista{modelo::Valor(std::int64_t{1}), modelo::Valor("x")}},
                                        {"b", false},
                                        {"f", 2.25}};
  const auto j = a_json(v);
  // A date travels as a string, in the same text that en_linea writes.
  EXPECT_EQ(j["d"], modelo::en_linea(fecha));
  EXPECT_TRUE(j["d"].get<std::string>().starts_with("2024-05-06"));
  // JSON has no NaN or infinity. nlohmann would hold such a double as a number and write null only
  // when dumping, so is_null passes only if a_json itself puts the null there.
  EXPECT_TRUE(j["nan"].is_null());
  EXPECT_TRUE(j["inf"].is_null());
  EXPECT_EQ(j["l"], nlohmann::json::parse(R"([1,"x"])"));
  EXPECT_EQ(j["b"], false);
  EXPECT_EQ(j["f"], 2.25);
}

TEST(Filas, DefectsErrorsOnlyAndContrast) {
  using pelmo_core::Defecto;
  using pelmo_core::Mensaje;
  const std::vector<Defecto> defectos = {Defecto::aviso("a.md", "x", Mensaje::crudo("w1")),
                                         Defecto::error("b.md", std::nullopt, Mensaje::crudo("mal")),
                                         Defecto::aviso("c.md", std::nullopt, Mensaje::crudo("w2"))};
  // Both warnings are left out, even the one that names a field; an error without a field gets an
  // explicit null.
  EXPECT_EQ(defectos_json(defectos, "en-US"), nlohmann::json::parse(R"([{"file":"b.md","field":null,"what":"mal"}])"));

  // The verdict uses the unrounded ratio: 4.4999 is shown as 4.5 yet fails a minimum of 4.5.
  const auto fila = fila_contraste("t", "#000", "#fff", 4.4999, 4.5);
  EXPECT_EQ(fila["ratio"], 4.5);
  EXPECT_EQ(fila["ok"], false);
  // Reaching the minimum exactly is enough.
  EXPECT_EQ(fila_contraste("t", "a", "b", 4.5, 4.5)["ok"], true);
  EXPECT_EQ(fila_contraste("t", "a", "b", 2.345, 3)["ratio"], 2.35);

  const auto resuelto = pelmo_core::tema::resolver(pelmo_core::tema::Tema{.base = "store"});
  ASSERT_TRUE(resuelto);
  const auto filas = filas_contraste(*resuelto, "en-US");
  ASSERT_EQ(filas.size(), pelmo_core::tema::pares(*resuelto).size());
  for (const auto& f : filas) {
    EXPECT_FALSE(f["what"].get<std::string>().empty());
    // A contrast ratio divides the lighter luminance by the darker one, so two equal colours give
    // 1 and nothing goes below it.
    EXPECT_GE(f["ratio"].get<double>(), 1.0);
  }
  // Theme rows prefix the key with "theme.", whereas block rows use the given field name as it is.
  EXPECT_EQ(filas_tema({{"radius", Mensaje::crudo("no")}}, "en-US"),
            nlohmann::json::parse(R"([{"field":"theme.radius","what":"no"}])"));
  EXPECT_EQ(filas_bloques({Mensaje::crudo("m")}, "cuerpo", "en-US"),
            nlohmann::json::parse(R"([{"field":"cuerpo","what":"m"}])"));
}

TEST(Tema, OptionsPagesAndLanguages) {
  const auto o = opciones_tema();
  EXPECT_EQ(o["roles"], nlohmann::json::parse(R"(["background","surface","text","accent","accent2"])"));
  EXPECT_EQ(o["fonts"], nlohmann::json::parse(R"(["modern","humanist","editorial","classic","geometric","mono"])"));
  EXPECT_EQ(o["radius"], nlohmann::json::parse(R"(["none","soft","round"])"));
  EXPECT_EQ(o["density"], nlohmann::json::parse(R"(["compact","normal","airy"])"));
  EXPECT_EQ(o["header"], nlohmann::json::parse(R"(["top","top-fixed","side"])"));
  EXPECT_EQ(o["logo_position"], nlohmann::json::parse(R"(["left","center"])"));
  ASSERT_EQ(o["bases"].size(), 4u);
  // The palette is a plain array with five colours, as many as there are roles above.
  EXPECT_EQ(o["bases"][1], nlohmann::json::parse(R"({"name":"service","palette":["#fffdf9","#f4efe8","#1f2328",
      "#245c8a","#b0563a"],"fonts":"humanist","radius":"round","density":"airy","header":"top-fixed",
      "logo_position":"left"})"));

  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("pelmo.toml", R"(name = "T"
url = "https://t.example"
[[languages]]
code = "es"
[[languages]]
code = "en"
prefix = "/en"
[[types]]
name = "page"
route = "/{slug}/"
template = "page"
fields = [{ name = "title", kind = "text" }]
)");
  tmp.escribir("content/page/a.md", "+++\nslug = \"a\"\ntitle = \"Á & B\"\n+++\nx\n");
  // The title is an integer, not text, so the page is listed under its slug, "b".
  tmp.escribir("content/page/b.md", "+++\nslug = \"b\"\ntitle = 7\n+++\nx\n");
  // No [[types]] entry declares post, and this file doesn't appear in the expected pages.
  tmp.escribir("content/post/c.md", "+++\nslug = \"c\"\n+++\nx\n");
  const auto leido = pelmo_core::carpeta::leer(tmp.ruta(), 1);
  ASSERT_TRUE(leido);
  // The route "/{slug}/" with slug a gives "/a/", and the title keeps its raw "&", with no HTML
  // escaping.
  EXPECT_EQ(paginas_tema(leido->proyecto),
            nlohmann::json::parse(R"([{"url":"/a/","title":"Á & B"},{"url":"/b/","title":"b"}])"));
  EXPECT_EQ(idiomas_json(leido->proyecto.sitio), nlohmann::json::parse(R"(["es","en"])"));
}

TEST(Rotulos, TwentyOneLabelsInTheLanguage) {
  const auto en = editor::rotulos("en-US");
  EXPECT_EQ(en.size(), 21u);
  EXPECT_EQ(en["addItem"], "Add item");
  EXPECT_EQ(en["ok"], "readable");
  EXPECT_EQ(en["bad"], "not readable: blocks publishing");
  EXPECT_EQ(en["back"], "Back to the panel");
  const auto es = editor::rotulos("es-PE");
  EXPECT_EQ(es.size(), 21u);
  // Equal counts alone would pass if Spanish fell back to English, so one label is compared as
  // well.
  EXPECT_NE(es["save"], en["save"]);
}

TEST(HojasAdentro, OnlyTheExactTagOfAProjectedStylesheet) {
  using pelmo_proyectar::Pagina;
  std::vector<Pagina> archivos(4);
  archivos[0].ruta = "/assets/a.css";
  // Holds a closing style tag inside a CSS comment, which would end an inline style element early
  // if copied as it is.
  archivos[0].bytes = "/* </style> */ body{background:url(/media/x.png)}";
  archivos[1].ruta = "/assets/b.css";
  // 0xff can't occur in UTF-8; the expected output has U+FFFD (ef bf bd) in its place.
  archivos[1].bytes = "b{}\xff";
  // This stylesheet is among the files but outside /assets/, and its link stays untouched.
  archivos[2].ruta = "/otro/c.css";
  archivos[2].bytes = "c{}";
  archivos[3].ruta = "/index.html";
  const std::string a = R"(<link rel="stylesheet" href="/assets/a.css">)";
  // The exact tag appears twice and both are replaced. The variants differ in attribute order,
  // quotes, query string or an extra attribute, and each must come through unchanged.
  const std::string pagina = a + "<p>" + a + R"(<link href="/assets/a.css" rel="stylesheet">)" +
                             R"(<link rel='stylesheet' href='/assets/a.css'>)" +
                             R"(<link rel="stylesheet" href="/assets/a.css?v=1">)" +
                             R"(<link rel="stylesheet" href="/assets/a.css" media="print">)" +
                             R"(<link rel="stylesheet" href="/otro/c.css">)" +
                             R"(<link rel="stylesheet" href="/assets/b.css">)";
  // The C++ escape yields one backslash, so the text reads <\/style> and no longer closes the
  // element; the url is left alone.
  const std::string estilo = "<style>/* <\\/style> */ body{background:url(/media/x.png)}</style>";
  EXPECT_EQ(hojas_adentro(pagina, archivos),
            estilo + "<p>" + estilo + R"(<link href="/assets/a.css" rel="stylesheet">)" +
                R"(<link rel='stylesheet' href='/assets/a.css'>)" +
                R"(<link rel="stylesheet" href="/assets/a.css?v=1">)" +
                R"(<link rel="stylesheet" href="/assets/a.css" media="print">)" +
                R"(<link rel="stylesheet" href="/otro/c.css">)" + "<style>b{}\xef\xbf\xbd</style>");
  EXPECT_EQ(hojas_adentro("<p>sin hojas</p>", archivos), "<p>sin hojas</p>");
}

}  // namespace
}  // namespace pelmo_panel::editor
