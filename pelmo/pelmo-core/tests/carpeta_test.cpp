/*
 * Checks how a site folder is read into a project, how that project is validated, and how files
 * are listed and named. Larger sites live as fixtures whose defects are compared with golden
 * files, by identifier and as en-US text; small ones are written into a temporary folder by the
 * test itself. Reading has two outcomes that the tests keep apart: a project together with the
 * defects found on the way, or a stop with an error list when the site file cannot be used. The
 * last tests cover order, links and relative paths.
 */
#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/validar.hpp"

namespace pelmo_core::carpeta {
namespace {

namespace fs = std::filesystem;
const fs::path kSitios = fs::path(FIXTURES_DIR) / "sitios";

// Golden files hold the exact ordered defect list; PELMO_GOLDEN=1 rewrites them.
void comparar_texto(const std::string& actual, const fs::path& golden) {
  // The variable counts as soon as it exists, whatever its value, even 0 or empty. The file is
  // then written before it is read back, so such a run accepts the current output, and the changed
  // golden files need to be looked over.
  if (std::getenv("PELMO_GOLDEN")) prueba::escribir(golden, actual);
  EXPECT_EQ(actual, prueba::leer(golden)) << golden;
}

// By identifier and arguments, and as the lines a user reads in en-US (which also checks that
// every argument reaches its placeholder in the catalog).
void comparar_con_golden(const std::vector<Defecto>& defectos, const fs::path& golden) {
  comparar_texto(prueba::golden(defectos), golden);
  std::string renglones;
  for (const auto& d : defectos) renglones += d.renglon("en-US") + "\n";
  // The second golden file sits beside the first: lectura.defectos leads to lectura.en-US.
  // replace_extension changes the path it is called on, hence the copy.
  comparar_texto(renglones, fs::path(golden).replace_extension(".en-US"));
}

TEST(Leer, CollectsEveryReadingDefectInOrder) {
  auto leido = leer(kSitios / "lectura");
  // Defects in content do not make reading fail: the result is still ok and carries the project
  // along with them. ASSERT guards the accesses below.
  ASSERT_TRUE(leido.ok());
  comparar_con_golden(leido->defectos, kSitios / "lectura.defectos");

  const Proyecto& p = leido->proyecto;
  std::vector<std::string> entradas;
  for (const auto& e : p.entradas) {
    // One line per entry, such as "page/acerca published en:about es:acerca": type and key, state,
    // then the slug of each language. This checks order and content in a single comparison.
    std::string linea = e.tipo + "/" + e.clave + " " + std::string(modelo::palabra_de(e.estado));
    for (const auto& [idioma, v] : e.versiones) linea += " " + idioma + ":" + v.slug;
    entradas.push_back(linea);
  }
  EXPECT_EQ(entradas, (std::vector<std::string>{"page/acerca published en:about es:acerca", "post/bien draft es:bien",
                                                 "post/doble review es:doble", "post/escape draft es:escape",
                                                 "post/raro draft es:raro"}));
  // Index 2 is post/doble in the list just compared, so a new fixture entry that sorts before it
  // shifts this index.
  const auto& doble = p.entradas[2].versiones.at("es");
  EXPECT_EQ(rel(p.raiz, doble.ruta), "content/post/doble.md");
  EXPECT_EQ(*doble.campos.at("title").como<std::string>(), "Segundo");

  std::vector<std::string> plantillas;
  for (const auto& [nombre, texto] : p.plantillas) plantillas.push_back(nombre);
  EXPECT_EQ(plantillas, (std::vector<std::string>{"base", "partials/menu.txt", "partials/pie"}));
  EXPECT_EQ(p.recursos.at("css/a.css"), kSitios / "lectura" / "assets" / "css" / "a.css");
  ASSERT_EQ(p.medios.size(), 2u);
  EXPECT_TRUE(p.medios.contains("fotos/gato.jpg"));
  ASSERT_EQ(p.textos.size(), 1u);
  EXPECT_EQ(p.textos.at("es").at("hola"), "Hola");
  EXPECT_EQ(p.raiz, kSitios / "lectura");
}

TEST(Validar, ReportsEveryProblemOfTheReadSiteInOrder) {
  auto leido = leer(kSitios / "validacion");
  ASSERT_TRUE(leido.ok());
  // The fixture has to read without defects, so that whatever the golden file lists comes from
  // validation alone.
  EXPECT_TRUE(leido->defectos.empty()) << prueba::golden(leido->defectos);
  comparar_con_golden(validar::validar(leido->proyecto), kSitios / "validacion.defectos");
}

// Theme findings, shop settings, products and blocks take their places in the list.
TEST(Validar, ThemeShopProductsAndBlocksInTheirPlaces) {
  auto leido = leer(kSitios / "ajustes");
  ASSERT_TRUE(leido.ok());
  EXPECT_TRUE(leido->defectos.empty()) << prueba::golden(leido->defectos);
  comparar_con_golden(validar::validar(leido->proyecto), kSitios / "ajustes.defectos");
}

// For sites whose reading must stop. If reading succeeds, the failure is recorded and an empty
// list returned, which the callers' size check then catches before they index it.
std::vector<Defecto> parada(const fs::path& carpeta) {
  auto leido = leer(carpeta);
  EXPECT_FALSE(leido.ok());
  return leido.ok() ? std::vector<Defecto>{} : leido.error();
}

// These keys belong to the top level, so they must come before any table header. For the same
// reason the cases put root, kind and media_path ahead of [[languages]]; after it, TOML would take
// them as keys of the language.
constexpr const char* kBase = "name = \"S\"\nurl = \"https://s.example\"\n";

TEST(Leer, StopsWithOneDefectWhenTheSiteFileCannotBeUsed) {
  struct Caso {
    std::string sitio;
    // Null when the expected line contains the temporary folder, whose path is known only while
    // the case runs.
    const char* golden;
  };
  // Each site has a single fault, so one defect is expected, with the field it names. The
  // backslash case is escaped twice, for C++ and for TOML: the route that arrives is /t\{tag},
  // with one backslash, and this is also what the expected line holds.
  const Caso casos[] = {
      {std::string(kBase) + "languages = []\nkind = \"static\"\n", "error pelmo.toml [languages] pelmo-def-no-language"},
      {std::string(kBase) + "[[languages]]\ncode = \"../es\"\n",
       "error pelmo.toml [languages] pelmo-def-bad-language-code(code=../es)"},
      {std::string(kBase) + "[[languages]]\ncode = \"es\"\nprefix = \"/../\"\n",
       "error pelmo.toml [languages] pelmo-def-unsafe-path(path=/../)"},
      {std::string(kBase) + "media_path = \"/a/../../b\"\n[[languages]]\ncode = \"es\"\n",
       "error pelmo.toml [media_path] pelmo-def-unsafe-path(path=/a/../../b)"},
      {std::string(kBase) + "root = \"/etc\"\nkind = \"static\"\n[[languages]]\ncode = \"es\"\n",
       "error pelmo.toml [root] pelmo-def-unsafe-path(path=/etc)"},
      {std::string(kBase) + "root = \"../fuera\"\n[[languages]]\ncode = \"es\"\n",
       "error pelmo.toml [root] pelmo-def-unsafe-path(path=../fuera)"},
      {std::string(kBase) + "[[languages]]\ncode = \"es\"\n[[types]]\nname = \"p\"\nroute = \"/../{slug}\"\ntemplate = \"t\"\n",
       "error pelmo.toml [route] pelmo-def-unsafe-path(path=/../{slug})"},
      {std::string(kBase) + "[[languages]]\ncode = \"es\"\n[[types]]\nname = \"p\"\nroute = \"/{slug}/\"\ntemplate = \"t\"\n"
                            "tag_route = \"/t\\\\{tag}\"\n",
       "error pelmo.toml [tag_route] pelmo-def-unsafe-path(path=/t\\{tag})"},
      {std::string(kBase) + "[[languages]]\ncode = \"es\"\n[[outputs]]\npath = \"{prefix}/../x.json\"\ntemplate = \"t\"\ntype = \"p\"\n",
       "error pelmo.toml [outputs] pelmo-def-unsafe-path(path={prefix}/../x.json)"},
      {std::string(kBase) + "kind = \"static\"\nroot = \"public\"\n[[languages]]\ncode = \"es\"\n", nullptr},
  };
  for (const Caso& c : casos) {
    // A new folder for each case, so that no file from an earlier one can affect the result.
    prueba::CarpetaTemporal tmp;
    prueba::escribir(tmp.ruta() / "pelmo.toml", c.sitio);
    auto defectos = parada(tmp.ruta());
    ASSERT_EQ(defectos.size(), 1u) << c.sitio;
    if (c.golden) {
      EXPECT_EQ(prueba::golden(defectos[0]), c.golden);
    } else {
      EXPECT_EQ(prueba::golden(defectos[0]),
                "error pelmo.toml [root] pelmo-def-not-a-folder(path=" + (tmp.ruta() / "public").string() + ")");
    }
  }
}

TEST(Leer, UnreadableOrInvalidSiteFileStops) {
  prueba::CarpetaTemporal tmp;
  auto sin_archivo = parada(tmp.ruta());
  ASSERT_EQ(sin_archivo.size(), 1u);
  EXPECT_STREQ(sin_archivo[0].mensaje->id(), "pelmo-def-unreadable");
  EXPECT_EQ(sin_archivo[0].ruta, "pelmo.toml");
  // A file that cannot be read has no field to blame, so the defect carries just the path.
  EXPECT_FALSE(sin_archivo[0].campo);

  prueba::escribir(tmp.ruta() / "pelmo.toml", "name = \"S\"\n[[languages]]\ncode = \"es\"\n");
  auto invalido = parada(tmp.ruta());
  ASSERT_EQ(invalido.size(), 1u);
  EXPECT_STREQ(invalido[0].mensaje->id(), "pelmo-def-raw");
  // Only the end of the parser's text is compared, which leaves whatever precedes it free to
  // change. The raw text travels as an argument and must also be what texto_es holds.
  EXPECT_TRUE(invalido[0].mensaje->arg("text")->ends_with("missing field `url`\n"));
  EXPECT_EQ(invalido[0].texto_es, *invalido[0].mensaje->arg("text"));
}

TEST(Leer, StaticSiteListsOnlyMedia) {
  prueba::CarpetaTemporal tmp;
  prueba::escribir(tmp.ruta() / "pelmo.toml", std::string(kBase) + "kind = \"static\"\n[[languages]]\ncode = \"es\"\n");
  // This entry lies under a type the site does not declare. As a static site it must pass
  // unnoticed; in the second half the same file has to produce a defect.
  prueba::escribir(tmp.ruta() / "content" / "x" / "roto.md", "no");
  prueba::escribir(tmp.ruta() / "templates" / "a.html", "a");
  prueba::escribir(tmp.ruta() / "media" / "m.png", "m");
  auto leido = leer(tmp.ruta());
  ASSERT_TRUE(leido.ok());
  EXPECT_TRUE(leido->defectos.empty());
  EXPECT_TRUE(leido->proyecto.entradas.empty());
  EXPECT_TRUE(leido->proyecto.plantillas.empty());
  EXPECT_EQ(leido->proyecto.medios.size(), 1u);

  // Another case of the word is an ordinary site: its content is read.
  prueba::escribir(tmp.ruta() / "pelmo.toml", std::string(kBase) + "kind = \"Static\"\n[[languages]]\ncode = \"es\"\n");
  auto contenido = leer(tmp.ruta());
  ASSERT_TRUE(contenido.ok());
  // Nothing but the site file has changed, so this defect shows that the empty lists above came
  // from the word "static" and not from the folder.
  ASSERT_EQ(contenido->defectos.size(), 1u);
  EXPECT_STREQ(contenido->defectos[0].mensaje->id(), "pelmo-def-type-undeclared");
}

TEST(Archivos, SortedByComponentSkippingDotNamesAndLinks) {
  prueba::CarpetaTemporal tmp;
  for (const char* f : {"post/a.md", "post/a/x.md", "post/b.md", "post/.h.md", ".oculto/y.md", "z.md"})
    prueba::escribir(tmp.ruta() / f, "x");
  // Links below the starting folder are skipped, both to files and to folders: neither enlace.md
  // nor anything under otra may appear in the list.
  fs::create_symlink(tmp.ruta() / "z.md", tmp.ruta() / "enlace.md");
  fs::create_directory_symlink(tmp.ruta() / "post", tmp.ruta() / "otra");
  std::vector<std::string> nombres;
  for (const auto& f : archivos(tmp.ruta())) nombres.push_back(rel(tmp.ruta(), f));
  // Order goes by path component: "a" sorts before "a.md", so post/a/x.md comes first. Plain
  // string order would reverse the two, since '.' comes before '/'.
  EXPECT_EQ(nombres, (std::vector<std::string>{"post/a/x.md", "post/a.md", "post/b.md", "z.md"}));
  // A missing folder is an ordinary case and gives an empty list, not an exception.
  EXPECT_TRUE(archivos(tmp.ruta() / "no-existe").empty());
}

// A folder of the site (media, assets, content, templates) that is a link counts only while it
// stays inside the site folder: one that leads out gives nothing, also through a folder below.
TEST(Archivos, AFolderThatLeadsOutOfTheSiteGivesNothing) {
  prueba::CarpetaTemporal tmp;
  prueba::escribir(tmp.ruta() / "fuera/shadow", "secreto");
  prueba::escribir(tmp.ruta() / "sitio/assets/img/a.png", "a");
  const fs::path sitio = tmp.ruta() / "sitio";
  fs::create_directory_symlink(tmp.ruta() / "fuera", sitio / "media");
  // A relative link target is resolved from the folder holding the link, so this one leads to
  // sitio/assets/img and stays inside the site.
  fs::create_directory_symlink("assets/img", sitio / "imagenes");
  fs::create_directories(sitio / "content");
  // Here content is a real folder and the link out sits one level down, which covers the case
  // below the starting folder.
  fs::create_directory_symlink(tmp.ruta() / "fuera", sitio / "content/post");
  EXPECT_TRUE(archivos(sitio, sitio / "media").empty());
  EXPECT_TRUE(archivos(sitio, sitio / "content").empty());
  const auto dentro = archivos(sitio, sitio / "imagenes");
  ASSERT_EQ(dentro.size(), 1u);
  // The file is named by the link it was reached through, imagenes/a.png, and not by its real
  // place under assets/img.
  EXPECT_EQ(rel(sitio, dentro[0]), "imagenes/a.png");
}

TEST(Rel, RelativeWithSlashesOrWhole) {
  EXPECT_EQ(rel("sitio", "sitio/content/post/a.md"), "content/post/a.md");
  EXPECT_EQ(rel("sitio/", "sitio/content/a.md"), "content/a.md");
  EXPECT_EQ(rel("otro", "sitio/a.md"), "sitio/a.md");
  // The comparison is by whole component: "sitio" is a prefix of the text "sitio2" but not its
  // parent folder, so the path comes back whole.
  EXPECT_EQ(rel("sitio", "sitio2/a.md"), "sitio2/a.md");
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD, and the
  // result is valid text even when the file name is not.
  EXPECT_EQ(rel("sitio", std::string("sitio/a\xff.md")), "a\xEF\xBF\xBD.md");
}

}  // namespace
}  // namespace pelmo_core::carpeta
