/*
 * Pins down the text conversions and file templates of a content copy by comparing exact output.
 * Slugs, entry keys and plain text are tested as tables of input and expected result. The file
 * builders are then checked for escaping, for optional lines that must be absent, and for the
 * order of TOML keys and tables, since a key belongs to the last table opened above it.
 */
#include "pelmo_absorber/contenido/textos.hpp"

#include <gtest/gtest.h>

#include "pelmo_absorber/contenido/archivos.hpp"

namespace pelmo_absorber::contenido {
namespace {

struct Par {
  std::string_view entrada, salida;
};

// Accented letters covered by the conversion lose their accent, and any other run of characters
// becomes one hyphen, dropped at either end. So "Ça va" gives "a-va": ç is not covered, and its
// hyphen would come first.
TEST(Textos, SlugOfAFreeText) {
  for (const Par& c : std::initializer_list<Par>{{"Árbol de Navidad", "arbol-de-navidad"},
                                                 {"¿Qué tal?", "que-tal"},
                                                 {"Ça va", "a-va"},
                                                 {"---", ""},
                                                 {"Año 2024!!", "ano-2024"},
                                                 {"ÀÉÎÕÜ ñÑ", "aei-u-nn"},  // full lower case first; õ separates
                                                 {"İstanbul", "i-stanbul"},  // İ lowers to i + combining dot
                                                 {"a_b-c  d", "a-b-c-d"},
                                                 {"\xff\xfe x", "x"},
                                                 {"", ""}})
    EXPECT_EQ(slug_pelmo(c.entrada), c.salida) << c.entrada;
}

// Looser than slug_pelmo: the underscore stays, á becomes a hyphen instead of "a", and each
// replaced character keeps its own hyphen, so "a  b" gives "a--b". Dots and slashes are replaced
// too, which keeps "../../etc" from naming another folder. When nothing is left, the key is
// "inicio".
TEST(Textos, KeyOfAnEntry) {
  for (const Par& c : std::initializer_list<Par>{{"mi_página-web", "mi_p-gina-web"},
                                                 {"-hola-", "hola"},
                                                 {"   ", "inicio"},
                                                 {"Hello World", "hello-world"},
                                                 {"a  b", "a--b"},
                                                 {"/2020/05/x/", "2020-05-x"},
                                                 {"../../etc", "etc"},
                                                 {"", "inicio"},
                                                 {"\xff", "inicio"}})
    EXPECT_EQ(clave_de(c.entrada), c.salida) << c.entrada;
}

// A raw no-break space collapses with the tab beside it, whereas two written as &nbsp; stay two.
// The brackets around a closing ellipsis are dropped, and so is a stray ">".
TEST(Textos, PlainTextOfAFragment) {
  for (const Par& c : std::initializer_list<Par>{
           {"<p>Hola <b>mundo</b></p>\n\n<p>otra&nbsp;línea</p>", "Hola mundo otra línea"},
           {"a&nbsp;&nbsp;b", "a  b"},  // references decoded after the spaces are collapsed
           {"<p>Resumen corto [&hellip;]</p>", "Resumen corto …"},
           {"a > b", "a b"},
           {"", ""},
           {"x&#8230; y&hellip;", "x… y…"},
           {"<a title='<'>t</a>ok", "tok"},  // no quotes inside tags
           {"  \u3000 uno\t\u00a0dos \n", "uno dos"}})
    EXPECT_EQ(plano(c.entrada), c.salida) << c.entrada;
}

TEST(Archivos, SiteFileEscapesAndLists) {
  archivos::Sitio s{"h.example", "Dice \"x\" \\ y", "http://h.example:8080", "una\nlínea", "es", std::nullopt};
  const std::string sin = archivos::sitio(s);
  EXPECT_TRUE(sin.starts_with("# h.example absorbido como contenido")) << sin;
  EXPECT_NE(sin.find("name = \"Dice \\\"x\\\" \\\\ y\"\nurl = \"http://h.example:8080\"\ndescription = \"una\\nlínea\"\n"),
            std::string::npos)
      << sin;
  EXPECT_EQ(sin.find("per_page"), std::string::npos);
  EXPECT_TRUE(sin.ends_with("[feed]\ntype = \"post\"\nitems = 20\nfull_text = true\n"));
  // Only a site with an index page gets the list and per_page lines; without one, per_page is
  // absent, as checked above.
  s.indice = "/blog/";
  EXPECT_NE(archivos::sitio(s).find("route = \"/{slug}/\"\nlist = \"/blog/\"\nper_page = 10\ntag_route"), std::string::npos);
  // The shop part is appended to the finished file. It opens its own [shop] table, without which
  // its keys would fall into [feed], the last table of the site file.
  const std::string tienda = archivos::con_tienda(sin, "/shop/", "list", "PEN", 2);
  EXPECT_TRUE(tienda.starts_with(sin + "\n# A2: el catálogo de WooCommerce."));
  EXPECT_TRUE(tienda.ends_with("[shop]\ncurrency = \"PEN\"\ndecimals = 2\ntype = \"product\"\n")) << tienda;
}

TEST(Archivos, ShopListHeading) {
  // Both opening braces become character references, so a shop name can't start a template tag in
  // the heading. The closing pair is harmless without them and stays, as does ">".
  const std::string t = archivos::lista_tienda("Tienda & <Más> {{x}}");
  EXPECT_NE(t.find("{{^page.tag}}Tienda &amp; &lt;Más&gt; &#123;&#123;x}}{{/page.tag}}"), std::string::npos) << t;
  EXPECT_EQ(t.find("{{site.name}}"), std::string::npos);
  // Sixteen is the length of {{{entry.body}}}.
  EXPECT_EQ(archivos::kEstatica.size(), 16u);
}

TEST(Archivos, EntryWithNothingOptionalHasFourLines) {
  Entrada e;
  e.ruta = "/2024/05/x/";
  e.titulo = "T";
  EXPECT_EQ(archivos::entrada(e, std::nullopt, "<p>b</p>"),
            "+++\nslug = \"2024/05/x\"\nstate = \"published\"\nform = \"html\"\ntitle = \"T\"\n+++\n<p>b</p>");
}

TEST(Archivos, ProductTexts) {
  woo::Producto p;
  p.ruta = "/p/taza/";
  p.nombre = "Taza \"A\" & <b>";
  // Prices are in minor units: with 2 decimals, 1250 is written as "12.50" and 1300 as "13.00".
  p.precio = 1250;
  p.agotado = true;
  p.descripcion = "<p>d</p>";
  // Only a sold-out variant gets a stock line, with 0; Rojo has none.
  p.variantes = {{"Color: Rojo", 1250, false}, {"Color: Azul", 1300, true}};
  // The body shows the second and third images only; the first is left to the image key, whose
  // file name is passed to producto() separately.
  p.imagenes = {*Url::parsear("http://a/1.png"), *Url::parsear("http://a/2.png"), *Url::parsear("http://a/3.png")};
  EXPECT_EQ(archivos::cuerpo_de_producto(p),
            "<p>d</p>\n<p><img src=\"http://a/2.png\" alt=\"Taza &quot;A&quot; &amp; &lt;b>\"></p>\n"
            "<p><img src=\"http://a/3.png\" alt=\"Taza &quot;A&quot; &amp; &lt;b>\"></p>");
  EXPECT_EQ(archivos::producto(p, 2, "1.png", "B"),
            "+++\nslug = \"p/taza\"\nstate = \"published\"\nform = \"html\"\ntitle = \"Taza \\\"A\\\" & <b>\"\n"
            "price = \"12.50\"\nstock = 0\nimage = \"1.png\"\n\n[[variants]]\nname = \"Color: Rojo\"\nprice = \"12.50\"\n"
            "\n[[variants]]\nname = \"Color: Azul\"\nprice = \"13.00\"\nstock = 0\n+++\nB");
}

}  // namespace
}  // namespace pelmo_absorber::contenido
