// Pages and listings on small generated sites: pagination, path collisions, preparation
// errors, built-in templates, unreviewed machine translations, the search index.
#include <gtest/gtest.h>

#include "keldo_core/busqueda.hpp"
#include "pelmo_proyectar/proyectar.hpp"
#include "sitio_ayuda.hpp"

namespace {

using namespace pelmo_proyectar;
using Archivos = std::map<std::string, std::string>;

// Not valid TOML until toml() fills in PER_PAGE. Only post has a listing and dates; page has
// neither, and its route "/{slug}/" can reach the same addresses as the listing. Spanish is served
// without a prefix and English under /en/. The text ends in a newline so that tests can append
// further tables.
const char* const TOML_BLOG = R"(name = "S"
url = "https://s.example"
[[languages]]
code = "es"
[[languages]]
code = "en"
[[types]]
name = "post"
route = "/blog/{slug}/"
list = "/blog/"
per_page = PER_PAGE
template = "post"
dated = true
fields = [{ name = "title", kind = "text" }, { name = "date", kind = "date" }, { name = "description", kind = "text" }]
[[types]]
name = "page"
route = "/{slug}/"
template = "post"
fields = [{ name = "title", kind = "text" }]
)";

std::string toml(int por_pagina) {
  std::string s = TOML_BLOG;
  // The search is case-sensitive, so it skips the key per_page and finds the placeholder, whose 8
  // characters are replaced.
  s.replace(s.find("PER_PAGE"), 8, std::to_string(por_pagina));
  return s;
}

// The title is always "T", which the theme test looks for in the built page.
std::string entrada(const std::string& estado, const std::string& fecha, const std::string& cuerpo = "x") {
  return "+++\nstate = \"" + estado + "\"\ntitle = \"T\"\ndate = \"" + fecha + "\"\n+++\n" + cuerpo + "\n";
}

// The templates print little more than keys, page numbers and addresses, so a test can compare a
// whole page as one short line.
Archivos blog(int por_pagina, int entradas) {
  Archivos a{{"pelmo.toml", toml(por_pagina)},
             {"templates/post.html", "{{entry.key}}"},
             {"templates/list.html",
              "{{page.number}}/{{page.total}} p={{page.prev}} n={{page.next}} "
              "[{{#page.items}}{{key}},{{/page.items}}] {{#site.languages}}{{code}}={{url}};{{/site.languages}}"}};
  // Entries e1, e2 and so on are dated one day apart, the highest number being the newest. This
  // works up to nine: the tenth date would read 2024-01-010.
  for (int i = 1; i <= entradas; ++i)
    a["content/post/e" + std::to_string(i) + ".md"] = entrada("published", "2024-01-0" + std::to_string(i));
  return a;
}

// Reads and projects in one step. A test that needs the same read site for two projections keeps
// its own Carpeta instead.
Resultado correr(const Archivos& archivos, Opciones o = {}) {
  prueba::Carpeta c(archivos);
  return proyectar(prueba::leer(c.raiz()), o);
}

// Five entries at two per page make three pages, newest first. The first page lives at /blog/
// itself, so page 2 points back there and not to /blog/page/1/. The language links lead to the
// first page of each listing from whichever page they are on.
TEST(Listados, PaginacionDeCincoDeADos) {
  auto r = correr(blog(2, 5));
  ASSERT_TRUE(r) << prueba::defectos(r.error());
  const auto& p = r->paginas;
  EXPECT_EQ(prueba::texto(p, "/blog/index.html"), "1/3 p= n=/blog/page/2/ [e5,e4,] es=/blog/;en=/en/blog/;");
  EXPECT_EQ(prueba::texto(p, "/blog/page/2/index.html"), "2/3 p=/blog/ n=/blog/page/3/ [e3,e2,] es=/blog/;en=/en/blog/;");
  EXPECT_EQ(prueba::texto(p, "/blog/page/3/index.html"), "3/3 p=/blog/page/2/ n= [e1,] es=/blog/;en=/en/blog/;");
  EXPECT_EQ(prueba::buscar(p, "/blog/page/4/index.html"), nullptr);
  // The English listing has no entries and still gets its one page.
  EXPECT_EQ(prueba::texto(p, "/en/blog/index.html"), "1/1 p= n= [] es=/blog/;en=/en/blog/;");
}

// A bare date equals midnight UTC of that day, so a and b tie and the key decides. The undated
// entry goes last although its key "0" would sort first.
TEST(Listados, MismaFechaPorClaveSinFechaAlFinal) {
  auto a = blog(10, 0);
  a["content/post/b.md"] = entrada("published", "2024-01-01");
  a["content/post/a.md"] = entrada("published", "2024-01-01T00:00:00Z");
  a["content/post/0.md"] = "+++\nstate = \"published\"\n+++\nx\n";
  a["content/post/z.md"] = entrada("published", "2024-05-01");
  auto r = correr(a);
  ASSERT_TRUE(r) << prueba::defectos(r.error());
  EXPECT_EQ(prueba::texto(r->paginas, "/blog/index.html"), "1/1 p= n= [z,a,b,0,] es=/blog/;en=/en/blog/;");
}

// A page size of 0 is taken as 1, so two entries give two pages and the second holds e1.
TEST(Listados, CeroPorPaginaEsUno) {
  auto r = correr(blog(0, 2));
  ASSERT_TRUE(r);
  EXPECT_EQ(prueba::texto(r->paginas, "/blog/page/2/index.html"), "2/2 p=/blog/ n= [e1,] es=/blog/;en=/en/blog/;");
}

// Only post has a listing, and the site has two languages, hence two defects.
TEST(Listados, SinPlantillaDeListadoUnDefectoPorIdioma) {
  auto a = blog(2, 1);
  a.erase("templates/list.html");
  auto r = correr(a);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().size(), 2u) << prueba::defectos(r.error());
  EXPECT_EQ(r.error()[0].mensaje->id(), std::string_view("pelmo-def-no-list-template"));
}

// With no slug given, the file name supplies it: content/page/blog.md under "/{slug}/" lands on
// /blog/index.html, the page of the post listing. The error must name the path and both sources,
// and for the listing that is its key in pelmo.toml.
TEST(Colisiones, EntradaSobreUnListadoEsUnError) {
  auto a = blog(2, 1);
  a["content/page/blog.md"] = "+++\nstate = \"published\"\n+++\nx\n";
  auto r = correr(a);
  ASSERT_FALSE(r);
  const auto texto = prueba::defectos(r.error());
  EXPECT_NE(texto.find("/blog/index.html"), std::string::npos) << texto;
  EXPECT_NE(texto.find("content/page/blog.md"), std::string::npos) << texto;
  EXPECT_NE(texto.find("types.post.list"), std::string::npos) << texto;
}

// Both slugs lead to /blog/igual/. The same files pass or fail depending on whether drafts are
// projected, so a clash between drafts shows up only in a drafts run.
TEST(Colisiones, DosBorradoresConLaMismaDireccion) {
  auto a = blog(2, 0);
  a["content/post/a.md"] = "+++\nstate = \"draft\"\nslug = \"igual\"\n+++\nx\n";
  a["content/post/b.md"] = "+++\nstate = \"draft\"\nslug = \"igual\"\n+++\nx\n";
  EXPECT_TRUE(correr(a));  // drafts are not projected
  auto r = correr(a, Opciones{.borradores = true});
  ASSERT_FALSE(r);
  const auto texto = prueba::defectos(r.error());
  EXPECT_NE(texto.find("content/post/a.md"), std::string::npos) << texto;
  EXPECT_NE(texto.find("content/post/b.md"), std::string::npos) << texto;
}

TEST(Colisiones, EntradaSobreUnRecurso) {
  auto a = blog(2, 0);
  // Without a closing slash the route names a file, not a folder with an index.html, so the slug
  // "f.jpg" meets the media file at exactly /media/f.jpg.
  a["pelmo.toml"] += "[[types]]\nname = \"raw\"\nroute = \"/media/{slug}\"\ntemplate = \"post\"\n";
  a["content/raw/f.md"] = "+++\nstate = \"published\"\nslug = \"f.jpg\"\n+++\nx\n";
  a["media/f.jpg"] = "JPG";
  auto r = correr(a);
  ASSERT_FALSE(r) << prueba::lista_de(*r);
  EXPECT_NE(prueba::defectos(r.error()).find("/media/f.jpg"), std::string::npos) << prueba::defectos(r.error());
}

TEST(Preparacion, CampoDesconocidoYSalidaSinTipo) {
  auto a = blog(2, 1);
  a["templates/post.html"] = "{{entry.key}}\n{{entry.titel}}{{entry.title}}{{entry.date_long}}";
  auto r = correr(a);
  ASSERT_FALSE(r);
  // A warning of validation, then one defect per type using the template.
  ASSERT_EQ(r.error().size(), 3u) << prueba::defectos(r.error());
  EXPECT_EQ(r.error()[1].texto("en-US"), "line 2: the template names entry.titel and the type “post” has no such field");

  auto b = blog(2, 1);
  // The path holds {prefix} and the site has two languages, but the whole-text comparison below
  // shows that the unknown type is reported once.
  b["pelmo.toml"] += "[[outputs]]\npath = \"{prefix}/x.json\"\ntemplate = \"post\"\ntype = \"nada\"\n";
  auto s = correr(b);
  ASSERT_FALSE(s);
  EXPECT_EQ(prueba::defectos(s.error()),
            "error: pelmo.toml [outputs]: the output “{prefix}/x.json” names the type “nada”, which does not exist\n");
}

TEST(Preparacion, SitioConTemaSinPlantillas) {
  auto a = blog(10, 1);
  a.erase("templates/post.html");
  a.erase("templates/list.html");
  // The theme goes in front because in TOML a key written after a table header belongs to that
  // table.
  a["pelmo.toml"] = "theme = { base = \"editorial\" }\n" + a["pelmo.toml"];
  // The 15 characters replaced are list = "/blog/", put back with list_template after it, so the
  // new key falls inside the post type.
  a["pelmo.toml"].replace(a["pelmo.toml"].find("list = \"/blog/\""), 15, "list = \"/blog/\"\nlist_template = \"lista\"");
  auto r = correr(a);
  ASSERT_TRUE(r) << prueba::defectos(r.error());
  const auto pagina = prueba::texto(r->paginas, "/blog/e1/index.html");
  EXPECT_TRUE(pagina.starts_with("<!DOCTYPE html><html lang=\"es\">")) << pagina;
  EXPECT_NE(pagina.find("<h1>T</h1>"), std::string::npos) << pagina;
  EXPECT_NE(prueba::texto(r->paginas, "/blog/index.html").find("<ul class=\"pt-lista\"><li><a href=\"/blog/e1/\">T</a>"),
            std::string::npos);
}

// A translation marked as assisted is held back from the pages and the site map unless drafts are
// asked for. The site is read once and projected twice, so the first projection must leave it
// intact for the second.
TEST(Preparacion, TraduccionAsistidaSoloConBorradores) {
  auto a = blog(2, 1);
  a["content/post/e1.en.md"] = "+++\nslug = \"one\"\nassisted = \"model\"\n+++\nx\n";
  prueba::Carpeta c(a);
  const auto p = prueba::leer(c.raiz());
  auto sin = proyectar(p, {});
  ASSERT_TRUE(sin) << prueba::defectos(sin.error());
  EXPECT_EQ(prueba::buscar(sin->paginas, "/en/blog/one/index.html"), nullptr);
  EXPECT_EQ(prueba::texto(sin->paginas, "/sitemap.xml").find("/en/blog/one/"), std::string::npos);
  EXPECT_TRUE(p.entradas.front().version("en"));  // the read site keeps it
  auto con = proyectar(p, Opciones{.borradores = true});
  ASSERT_TRUE(con);
  EXPECT_NE(prueba::buscar(con->paginas, "/en/blog/one/index.html"), nullptr);
}

TEST(Cierre, PlantillasDeSitemapYRobots) {
  auto a = blog(10, 2);
  // Dated later than the other entries, so it would show up both as the newest date and at the
  // head of the items if drafts were counted.
  a["content/post/b.md"] = entrada("draft", "2030-01-01");
  a["templates/sitemap.html"] =
      "{{#langs}}{{code}} {{home}}{{#types.post}} {{list}} {{newest}} [{{#items}}{{key}},{{/items}}]{{/types.post}}"
      "{{#types.page}} '{{list}}'{{/types.page}};{{/langs}}";
  a["templates/robots.html"] = "R {{site.lang}}";
  // This output names the template post, yet the text expected at /robots.txt comes from
  // templates/robots.html, which therefore wins for that path.
  a["pelmo.toml"] += "[[outputs]]\npath = \"/robots.txt\"\ntemplate = \"post\"\ntype = \"post\"\n";
  auto r = correr(a, Opciones{.borradores = true});
  ASSERT_TRUE(r) << prueba::defectos(r.error());
  // Drafts stay out of the site map even in a drafts run.
  EXPECT_EQ(prueba::texto(r->paginas, "/sitemap.xml"), "es / /blog/ 2024-01-02 [e2,e1,] '';en /en/ /en/blog/  [] '';");
  EXPECT_EQ(prueba::texto(r->paginas, "/robots.txt"), "R es");
}

TEST(Preparacion, FaltaTraduccionRequeridaSoloSinBorradores) {
  auto a = blog(10, 1);
  // The 11 characters replaced are code = "en", so required lands in the English language table.
  // e1 exists only in Spanish, which leaves its English version missing.
  a["pelmo.toml"].replace(a["pelmo.toml"].find("code = \"en\""), 11, "code = \"en\"\nrequired = true");
  auto sin = correr(a);
  ASSERT_FALSE(sin);
  EXPECT_NE(prueba::defectos(sin.error()).find("which is required"), std::string::npos) << prueba::defectos(sin.error());
  auto con = correr(a, Opciones{.borradores = true});
  ASSERT_TRUE(con) << prueba::defectos(con.error());
  EXPECT_EQ(prueba::defectos(con->defectos).find("which is required"), std::string::npos);
}

TEST(Indices, UnDocumentoPorEntradaPublicada) {
  auto a = blog(2, 0);
  // A description of blanks only counts as none, so the summary in the index falls back to the
  // body text.
  a["content/post/a.md"] = "+++\nstate = \"published\"\ntitle = \"Hola\"\ndescription = \"   \"\n+++\nHola, mundo\n";
  auto r = correr(a);
  ASSERT_TRUE(r) << prueba::defectos(r.error());
  // Built with the index library itself and compared as encoded bytes, so the test need not spell
  // out the format for a filled index.
  auto esperado = keldo_core::busqueda::Indice::nuevo("es");
  esperado.agregar({"/blog/a/", "Hola", "Hola, mundo"}, "Hola\n\nHola, mundo");
  const auto bytes = esperado.codificar();
  EXPECT_EQ(prueba::texto(r->paginas, "/pelmo-search/es.idx"), std::string(bytes.begin(), bytes.end()));
  // English has no entries and still gets an index. The length 6 is needed because the text holds
  // zero bytes, where a plain C string would end. The literal is split because in "\x02en" the e
  // would be read as another hex digit.
  EXPECT_EQ(prueba::texto(r->paginas, "/pelmo-search/en.idx"), std::string("\x01\x02" "en\x00\x00", 6));
  ASSERT_EQ(r->documentos.size(), 1u);
  EXPECT_EQ(r->documentos[0].texto, "Hola\n\nHola, mundo");
}

}  // namespace
