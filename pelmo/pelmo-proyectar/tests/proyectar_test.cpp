// Whole projections: the fixture site against its golden files, members-only material,
// XML well-formedness, and the same result on one thread and on many.
#include "pelmo_proyectar/proyectar.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "sitio_ayuda.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelmo_proyectar;

// The golden folder lies beside the site, not inside it, so its files are not read as part of the
// site.
const fs::path SITIO = fs::path(FIXTURES_DIR) / "sitios" / "pequeno";
const fs::path DORADOS = fs::path(FIXTURES_DIR) / "sitios" / "pequeno.golden";

// The pages whose bytes are compared, besides the list of every file.
const char* const CLAVES[] = {"/blog/uno/index.html", "/en/blog/one/index.html", "/blog/index.html",
                              "/blog/page/2/index.html", "/index.html", "/feed.xml", "/sitemap.xml",
                              "/tags/cafe/index.html", "/robots.txt", "/data.json", "/en/data.json",
                              "/404.html", "/en/feed.atom"};

// One line per item, with the size of each page, so a page outside CLAVES that appears, vanishes
// or changes length shows up too. " ref" marks a page that points to a file instead of holding its
// text.
std::string lista(const Salida& s) {
  std::ostringstream o;
  for (const auto& p : s.paginas) o << "P " << p.ruta << ' ' << p.tamano() << (p.archivo ? " ref" : "") << '\n';
  for (const auto& p : s.miembros) o << "M " << p.ruta << ' ' << p.tamano() << (p.archivo ? " ref" : "") << '\n';
  for (const auto& d : s.defectos) o << "D " << d.renglon("en-US") << '\n';
  for (const auto& d : s.documentos) o << "I " << d.idioma << ' ' << d.documento.url << ' ' << d.documento.titulo << '\n';
  return o.str();
}

// Read in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, so a missing golden file shows as a difference, not as an error of its own.
std::string leer_archivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

// "/blog/uno/index.html" becomes "_blog_uno_index.html". The leading slash has to go as well:
// joining a folder with an absolute path drops the folder.
std::string nombre_dorado(std::string ruta) {
  for (auto& c : ruta)
    if (c == '/') c = '_';
  return ruta;
}

// A failed projection is recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value. The caller then gets an empty Salida and goes on to its own checks.
Salida proyectar_sitio(const fs::path& raiz, Opciones o = {}) {
  auto p = prueba::leer(raiz);
  auto r = proyectar(p, o);
  EXPECT_TRUE(r) << (r ? "" : prueba::defectos(r.error()));
  return r ? std::move(*r) : Salida{};
}

// PELMO_DORADOS=<folder> writes the current outputs there instead of comparing.
TEST(Proyeccion, SitioPequenoComoLosDorados) {
  const auto s = proyectar_sitio(SITIO);
  // The skip returns from the test, so a run that writes the files compares nothing and does not
  // count as a pass.
  if (const char* destino = std::getenv("PELMO_DORADOS")) {
    fs::create_directories(destino);
    std::ofstream(fs::path(destino) / "lista.txt") << lista(s);
    for (const char* ruta : CLAVES) std::ofstream(fs::path(destino) / nombre_dorado(ruta)) << prueba::texto(s.paginas, ruta);
    GTEST_SKIP() << "golden files written to " << destino;
  }
  EXPECT_EQ(lista(s), leer_archivo(DORADOS / "lista.txt"));
  for (const char* ruta : CLAVES) EXPECT_EQ(prueba::texto(s.paginas, ruta), leer_archivo(DORADOS / nombre_dorado(ruta))) << ruta;
  EXPECT_EQ(s.inmutables, std::vector<std::string>{"/assets/*"});
}

TEST(Proyeccion, LoDeMiembrosQuedaEntreLosMiembros) {
  const auto s = proyectar_sitio(SITIO);
  EXPECT_EQ(prueba::buscar(s.paginas, "/socios/index.html"), nullptr);
  EXPECT_NE(prueba::buscar(s.miembros, "/socios/index.html"), nullptr);
  // Its media goes with it; media that public pages use stays public.
  EXPECT_EQ(prueba::buscar(s.paginas, "/media/secreto.jpg"), nullptr);
  EXPECT_NE(prueba::buscar(s.miembros, "/media/secreto.jpg"), nullptr);
  EXPECT_NE(prueba::buscar(s.paginas, "/media/foto.jpg"), nullptr);
  // The members' set has a 404 page of its own, with the same text as the public one.
  EXPECT_EQ(prueba::texto(s.miembros, "/404.html"), prueba::texto(s.paginas, "/404.html"));
  // Goes through all public paths, not just the page's own address, so anything else published
  // under that name is caught too.
  for (const auto& p : s.paginas) EXPECT_EQ(p.ruta.find("socios"), std::string::npos) << p.ruta;
  for (const auto& d : s.documentos) EXPECT_NE(d.documento.url, "/socios/");
  EXPECT_EQ(prueba::texto(s.paginas, "/sitemap.xml").find("socios"), std::string::npos);
}

TEST(Proyeccion, MediosYRecursosVanPorReferencia) {
  const auto s = proyectar_sitio(SITIO);
  // Media and assets carry the path of their source file instead of its bytes. Writing them out
  // below checks that the reference still yields the right content.
  for (const auto& p : s.paginas)
    if (p.ruta.starts_with("/media/") || p.ruta.starts_with("/assets/")) { EXPECT_TRUE(p.archivo) << p.ruta; }
  prueba::Carpeta salida({});
  for (const auto& p : s.paginas) ASSERT_TRUE(p.escribir_en(salida.raiz()));
  EXPECT_EQ(leer_archivo(salida.raiz() / "media/foto.jpg"), "JPEGFOTO");
  EXPECT_EQ(leer_archivo(salida.raiz() / "_redirects"), "/viejo /nuevo 301\n");
}

TEST(Proyeccion, XmllintAceptaFeedsYSitemap) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint not installed";
  const auto s = proyectar_sitio(SITIO);
  prueba::Carpeta salida({});
  std::string archivos;
  int n = 0;
  for (const auto& p : s.paginas)
    if (p.ruta.ends_with(".xml") || p.ruta.ends_with(".atom")) {
      ASSERT_TRUE(p.escribir_en(salida.raiz()));
      // substr(1) removes the leading slash, because joining with an absolute path would discard
      // the output folder.
      archivos += " '" + (salida.raiz() / p.ruta.substr(1)).string() + "'";
      ++n;
    }
  // Guards the check below: if the filter stopped matching, xmllint would be run on fewer files
  // without anyone noticing.
  EXPECT_EQ(n, 5);  // two RSS, two Atom, the sitemap
  // xmllint returns 0 only if it accepts all the files given; --noout keeps it from printing the
  // documents.
  EXPECT_EQ(std::system(("xmllint --noout" + archivos).c_str()), 0);
}

// Pages, members' pages and index documents must be equal in content and order whatever the number
// of threads, with and without drafts. Comparing lista as well brings in the text of the defects.
TEST(Proyeccion, UnHiloYMuchosDanLoMismo) {
  Opciones uno{.borradores = false, .hilos = 1}, muchos{.borradores = false, .hilos = 8};
  for (bool borradores : {false, true}) {
    uno.borradores = muchos.borradores = borradores;
    const auto a = proyectar_sitio(SITIO, uno), b = proyectar_sitio(SITIO, muchos);
    EXPECT_EQ(a.paginas, b.paginas);
    EXPECT_EQ(a.miembros, b.miembros);
    EXPECT_EQ(a.documentos, b.documentos);
    EXPECT_EQ(lista(a), lista(b));
  }
}

TEST(Proyeccion, BorradoresSoloConLaOpcion) {
  const auto sin = proyectar_sitio(SITIO);
  EXPECT_EQ(prueba::buscar(sin.paginas, "/blog/borrador/index.html"), nullptr);
  const auto con = proyectar_sitio(SITIO, Opciones{.borradores = true});
  EXPECT_NE(prueba::buscar(con.paginas, "/blog/borrador/index.html"), nullptr);
  // Never in feeds, sitemap or index.
  EXPECT_EQ(prueba::texto(con.paginas, "/feed.xml").find("borrador"), std::string::npos);
  EXPECT_EQ(prueba::texto(con.paginas, "/sitemap.xml").find("borrador"), std::string::npos);
  for (const auto& d : con.documentos) EXPECT_NE(d.documento.url, "/blog/borrador/");
}

}  // namespace

namespace {

TEST(Pagina, EscribirNoSaleDeLaCarpeta) {
  // The path climbs one level above the folder it is given: "a/.." cancels out and the second ".."
  // leaves "sal". Passing a subfolder means that a file written outside it would land in the
  // test's own folder, where the last line looks for it.
  prueba::Carpeta c({});
  const pelmo_proyectar::Pagina p{"/a/../../fuera.html", "x", std::nullopt};
  EXPECT_FALSE(p.escribir_en(c.raiz() / "sal"));
  EXPECT_FALSE(std::filesystem::exists(c.raiz() / "fuera.html"));
}

}  // namespace
