#include "dorsk_store/materializar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/prueba.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/arbol_fs.hpp"
#include "dorsk_store/merge_arbol.hpp"
#include "format/grafo.hpp"

namespace dorsk_store::arbol_fs {
namespace {

using format::grafo::EntradaArbol;
using format::grafo::TerminoConflicto;
using format::grafo::TipoEntrada;
using format::grafo::ValorConflictuado;
namespace fs = std::filesystem;

std::string mensaje_de(const StoreError& e) { return error::mensaje(e); }

class Materializar : public ::testing::Test {
 protected:
  base::prueba::CarpetaTemporal carpeta;
  std::shared_ptr<kv::Tablas> tablas = *kv::Tablas::abrir(carpeta / "tablas.db");
  objeto_store::KvObjetoStore objetos{tabla::Tabla(*tablas->open_tree("objetos"))};
  kv::Arbol cache = *tablas->open_tree("snapshot_cache");
  fs::path destino = carpeta / "fuera" / "dentro";

  Id blob(std::string_view contenido) { return *objetos.insertar_archivo(base::vista(contenido)); }
  Id arbol(std::vector<EntradaArbol> entradas) { return *objetos.put(*format::grafo::objeto_arbol(std::move(entradas))); }
  // A tree whose encoding holds `nombre` where a valid name of its length was.
  Id arbol_con_nombre(std::string nombre, TipoEntrada tipo, const Id& id) {
    auto o = *format::grafo::objeto_arbol({{std::string(nombre.size(), 'x'), tipo, id}});
    const std::string x(nombre.size(), 'x');
    auto it = std::search(o.bytes.begin(), o.bytes.end(), x.begin(), x.end());
    std::copy(nombre.begin(), nombre.end(), it);
    return *objetos.put(o);
  }
  Id conflicto(std::vector<std::optional<TerminoConflicto>> lados, std::vector<std::optional<TerminoConflicto>> bases) {
    ValorConflictuado v;
    v.lados = std::move(lados);
    v.bases = std::move(bases);
    return *objetos.put({v.serializar(), {}});
  }
  static std::optional<TerminoConflicto> termino(const Id& id) { return TerminoConflicto{TipoEntrada::Archivo, id}; }

  std::string escrito(const fs::path& p) { return base::prueba::leer_todo(p); }
  Id snapshot(const fs::path& raiz) {
    auto r = construir_arbol_cacheado_sobre(objetos, cache, raiz, [](std::string_view, bool) { return false; }, std::nullopt);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r->first : Id{};
  }
};

TEST_F(Materializar, ASnapshotWrittenOutSnapshotsToTheSameRoot) {
  base::prueba::CarpetaTemporal sitio;
  sitio.escribir("index.html", "<p>hola</p>\n");
  sitio.escribir("css/a.css", "p{}\n");
  sitio.escribir("bin/correr", "#!/bin/sh\n");
  ::chmod((sitio / "bin/correr").c_str(), 0755);
  ::symlink("../index.html", (sitio / "css/enlace").c_str());
  fs::create_directories(sitio / "vacia");
  const Id raiz = snapshot(sitio.ruta());

  ASSERT_TRUE(materializar_arbol(objetos, raiz, destino).ok());
  EXPECT_EQ(escrito(destino / "index.html"), "<p>hola</p>\n");
  EXPECT_EQ(fs::read_symlink(destino / "css/enlace"), "../index.html");
  EXPECT_EQ(snapshot(destino), raiz);
  // Writing again over what is there changes nothing.
  ASSERT_TRUE(materializar_arbol(objetos, raiz, destino).ok());
  EXPECT_EQ(snapshot(destino), raiz);
}

TEST_F(Materializar, ExistingFilesStayAndKeepTheirModes) {
  base::prueba::escribir(destino / "otro.txt", "mio\n");
  base::prueba::escribir(destino / "x", "viejo contenido más largo\n");
  ::chmod((destino / "x").c_str(), 0600);
  base::prueba::escribir(destino / "enlace", "archivo\n");
  fs::create_directories(destino / "dir");
  const Id id = arbol({{"x", TipoEntrada::Ejecutable, blob("nuevo\n")}, {"enlace", TipoEntrada::Enlace, blob("x")}});
  ASSERT_TRUE(materializar_arbol(objetos, id, destino).ok());
  EXPECT_EQ(escrito(destino / "otro.txt"), "mio\n");
  EXPECT_EQ(escrito(destino / "x"), "nuevo\n");
  struct stat st {};
  ASSERT_EQ(::stat((destino / "x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(fs::read_symlink(destino / "enlace"), "x");

  // A link over a folder fails with the system's text.
  auto r = materializar_arbol(objetos, arbol({{"dir", TipoEntrada::Enlace, blob("x")}}), destino);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Io);
}

TEST_F(Materializar, MissingObjectsStopWithTheirTexts) {
  const Id falta = format::cable::hash(base::vista("nada"));
  struct Caso {
    std::vector<EntradaArbol> entradas;
    std::string texto;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {{{"a", TipoEntrada::Archivo, blob("a")}, {"b", TipoEntrada::Archivo, falta}}, "blob de archivo ausente"},
           {{{"b", TipoEntrada::Enlace, falta}}, "blob de symlink ausente"},
           {{{"b", TipoEntrada::Enlace, blob("\xff")}}, "destino de symlink no es UTF-8"},
           {{{"b", TipoEntrada::Subarbol, falta}}, "árbol ausente en el store"},
           {{{"b", TipoEntrada::Conflictuado, falta}}, "objeto de conflicto ausente"}}) {
    auto r = materializar_arbol(objetos, arbol(c.entradas), destino);
    ASSERT_FALSE(r.ok()) << c.texto;
    EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Objeto);
    EXPECT_NE(mensaje_de(r.error()).find(c.texto), std::string::npos) << mensaje_de(r.error());
  }
  // Entries before the missing one, in name order, are already written.
  EXPECT_EQ(escrito(destino / "a"), "a");
}

// Trees from outside write nothing outside the folder: not through a link that was there, not
// through one the same tree makes, not with a name that climbs.
TEST_F(Materializar, HostileTreesStayInsideTheFolder) {
  const fs::path fuera = carpeta / "fuera";
  fs::create_directories(destino);
  ::symlink("..", (destino / "sube").c_str());
  ::symlink("../victima", (destino / "archivo").c_str());
  base::prueba::escribir(fuera / "victima", "intacta\n");

  // A subtree where a link to the parent stands is refused, never followed.
  auto r = materializar_arbol(objetos, arbol({{"sube", TipoEntrada::Subarbol, arbol({{"plantado", TipoEntrada::Archivo, blob("x")}})}}),
                              destino);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(fs::exists(fuera / "plantado"));

  // A file where a link stands replaces the link; its target is untouched.
  ASSERT_TRUE(materializar_arbol(objetos, arbol({{"archivo", TipoEntrada::Archivo, blob("nuevo\n")}}), destino).ok());
  EXPECT_EQ(escrito(fuera / "victima"), "intacta\n");
  EXPECT_FALSE(fs::is_symlink(destino / "archivo"));
  EXPECT_EQ(escrito(destino / "archivo"), "nuevo\n");

  // A link "a" to the outside and a subtree "a" in one tree: two entries of one name, as
  // another encoder could write them (this one refuses to).
  const Id sub = arbol({{"plantado", TipoEntrada::Archivo, blob("x")}});
  auto dos = *format::grafo::objeto_arbol({{"a-repetida-xxxxxxxx", TipoEntrada::Enlace, blob("..")},
                                           {"a-repetida-yyyyyyyy", TipoEntrada::Subarbol, sub}});
  const std::string y = "yyyyyyyy";
  std::fill_n(std::search(dos.bytes.begin(), dos.bytes.end(), y.begin(), y.end()), y.size(), 'x');
  r = materializar_arbol(objetos, *objetos.put(dos), destino);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(mensaje_de(r.error()).find("entrada repetida"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(destino / "a-repetida-xxxxxxxx")));
  EXPECT_FALSE(fs::exists(fuera / "plantado"));

  for (const char* nombre : {"..", "a/b"}) {
    const Id malo = arbol_con_nombre(nombre, TipoEntrada::Archivo, blob("x"));
    r = materializar_arbol(objetos, malo, destino);
    ASSERT_FALSE(r.ok()) << nombre;
    EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Objeto);
    EXPECT_FALSE(fs::exists(fuera / "x"));
  }
}

TEST_F(Materializar, ConflictsAreWrittenAsTheBestMergeOnOffer) {
  const Id base_rs = blob("fn a() {}\n"), izq_rs = blob("fn a() {}\n\nfn b() {}\n"), der_rs = blob("fn a() {}\n\nfn c() {}\n");
  struct Caso {
    const char* nombre;
    Id conflicto;
    std::string esperado;
  };
  const Id l = blob("x\ny\n"), r = blob("x\nz\n"), b = blob("x\n");
  for (const Caso& c : std::initializer_list<Caso>{
           // The language merge takes both new functions where the line merge would conflict.
           {"m.rs", conflicto({termino(izq_rs), termino(der_rs)}, {termino(base_rs)}),
            "fn a() {}\n\nfn b() {}\n\nfn c() {}\n"},
           {"m.txt", conflicto({termino(izq_rs), termino(der_rs)}, {termino(base_rs)}),
            "fn a() {}\n<<<<<<< izquierda\n\nfn b() {}\n||||||| base\n=======\n\nfn c() {}\n>>>>>>> derecha\n"},
           {"m.txt", conflicto({termino(l), termino(r)}, {termino(b)}),
            "x\n<<<<<<< izquierda\ny\n||||||| base\n=======\nz\n>>>>>>> derecha\n"},
           // Only a left side: the line merge of an empty base and an empty right.
           {"sin-extension", conflicto({termino(l), std::nullopt}, {std::nullopt}), "x\ny\n"},
           // Three sides: the first side.
           {"m.txt", conflicto({termino(l), termino(r), termino(b)}, {std::nullopt, std::nullopt}), "x\ny\n"},
           // A right side that is not UTF-8: the first side, its own invalid bytes replaced.
           {"m.txt", conflicto({termino(blob("a\xff\n")), termino(blob("\xfe"))}, {termino(b)}), "a\xEF\xBF\xBD\n"}}) {
    auto bytes = materializar_conflicto(objetos, c.conflicto, c.nombre);
    ASSERT_TRUE(bytes.ok()) << c.nombre;
    const std::string texto(bytes->begin(), bytes->end());
    EXPECT_EQ(texto, c.esperado) << c.nombre;
    // The working tree finds every block written here.
    EXPECT_EQ(merge_arbol::tiene_marcas_de_conflicto(texto), texto.find("<<<<<<<") != std::string::npos) << c.nombre;
  }
  // Through the tree writer, into a file.
  const Id id = arbol({{"m.txt", TipoEntrada::Conflictuado, conflicto({termino(l), termino(r)}, {termino(b)})}});
  ASSERT_TRUE(materializar_arbol(objetos, id, destino).ok());
  EXPECT_EQ(escrito(destino / "m.txt"), "x\n<<<<<<< izquierda\ny\n||||||| base\n=======\nz\n>>>>>>> derecha\n");
}

}  // namespace
}  // namespace dorsk_store::arbol_fs
