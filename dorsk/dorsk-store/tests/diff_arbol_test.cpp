/*
 * Checks tree diffs, the listing of conflicted paths and the detection of conflict markers. Trees
 * live in `Memoria`, which files each object under its content hash and counts lookups, so a test
 * can tell what was read as well as what was returned. A tree entry holds its child's id, so trees
 * are built from the leaves up. Erasing an object from the map afterwards leaves its parent
 * pointing at a missing tree, which is how the failure cases are made.
 */
#include "dorsk_store/diff_arbol.hpp"

#include <gtest/gtest.h>

#include <map>

#include "dorsk_store/merge_arbol.hpp"

namespace dorsk_store {
namespace {

using diff_arbol::CambioArbol;
using diff_arbol::TipoCambio;
using format::grafo::EntradaArbol;
using format::grafo::TipoEntrada;
using Id = format::cable::Id;

// An object source in memory that counts its reads.
struct Memoria {
  std::map<Id, format::tipos::Objeto> objetos;
  // Mutable because `get` is const. Tests set it back to 0 just before the diff they measure.
  mutable int lecturas = 0;

  std::optional<format::tipos::Objeto> get(const Id& id) const {
    ++lecturas;
    const auto it = objetos.find(id);
    return it == objetos.end() ? std::nullopt : std::optional(it->second);
  }
  // The id is computed before the object is moved from. Putting equal content again gives the same
  // id and leaves the map as it was.
  Id poner(format::tipos::Objeto o) {
    const Id id = dorsk_object::hash_objeto(o);
    objetos.emplace(id, std::move(o));
    return id;
  }
  Id blob(std::string_view t) { return poner({base::Bytes(t.begin(), t.end()), {}}); }
  Id arbol(std::vector<EntradaArbol> es) { return poner(*format::grafo::objeto_arbol(std::move(es))); }
};

// A missing root stands for an empty tree. An error is recorded as a test failure and becomes an
// empty list, so the result is never dereferenced without a value.
std::vector<CambioArbol> diff(const Memoria& m, std::optional<Id> a, std::optional<Id> b) {
  auto r = diff_arbol::diff_arboles(m, a, b);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error::mensaje(r.error()));
  return r.ok() ? *r : std::vector<CambioArbol>{};
}

TEST(DiffArboles, LeavesOnlySortedByPathBytes) {
  Memoria m;
  const Id uno = m.blob("1"), dos = m.blob("2");
  const Id a_dir = m.arbol({{"x", TipoEntrada::Archivo, uno}});
  const Id viejo = m.arbol({{"a", TipoEntrada::Subarbol, a_dir}, {"a.txt", TipoEntrada::Archivo, uno},
                            {"f", TipoEntrada::Archivo, uno}, {"g", TipoEntrada::Archivo, uno}});
  const Id a_dir2 = m.arbol({{"x", TipoEntrada::Archivo, dos}});
  const Id g_dir = m.arbol({{"h", TipoEntrada::Archivo, uno}, {"i", TipoEntrada::Enlace, uno}});
  // "a.txt" keeps its blob and changes only its kind, which still counts as modified. "f" turns
  // from a file into a directory, and "g" stays equal and must not be listed.
  const Id nuevo = m.arbol({{"a", TipoEntrada::Subarbol, a_dir2}, {"a.txt", TipoEntrada::Ejecutable, uno},
                            {"f", TipoEntrada::Subarbol, g_dir}, {"g", TipoEntrada::Archivo, uno},
                            {"n", TipoEntrada::Archivo, dos}});
  // The order is that of full paths, not of a tree walk: "a.txt" precedes "a/x" because '.' (0x2e)
  // is lower than '/' (0x2f), although the entry "a" comes before "a.txt" in its tree.
  EXPECT_EQ(diff(m, viejo, nuevo), (std::vector<CambioArbol>{{"a.txt", TipoCambio::Modificado},
                                                             {"a/x", TipoCambio::Modificado},
                                                             {"f", TipoCambio::Borrado},
                                                             {"f/h", TipoCambio::Agregado},
                                                             {"f/i", TipoCambio::Agregado},
                                                             {"n", TipoCambio::Agregado}}));
  // The other way round: old leaves of the directory go, then the file comes.
  EXPECT_EQ(diff(m, nuevo, viejo), (std::vector<CambioArbol>{{"a.txt", TipoCambio::Modificado},
                                                             {"a/x", TipoCambio::Modificado},
                                                             {"f", TipoCambio::Agregado},
                                                             {"f/h", TipoCambio::Borrado},
                                                             {"f/i", TipoCambio::Borrado},
                                                             {"n", TipoCambio::Borrado}}));
  EXPECT_EQ(diff(m, std::nullopt, a_dir), (std::vector<CambioArbol>{{"x", TipoCambio::Agregado}}));
  EXPECT_EQ(diff(m, a_dir, std::nullopt), (std::vector<CambioArbol>{{"x", TipoCambio::Borrado}}));
  EXPECT_TRUE(diff(m, std::nullopt, std::nullopt).empty());
}

TEST(DiffArboles, UnchangedSubtreesAreNotReadAndMissingOnesFail) {
  Memoria m;
  const Id hoja = m.blob("x");
  Id profundo = m.arbol({{"f", TipoEntrada::Archivo, hoja}});
  // Leaves six nested trees: the one holding "f" and five wrapped around it.
  for (int i = 0; i < 5; ++i) profundo = m.arbol({{"d", TipoEntrada::Subarbol, profundo}});
  const Id a = m.arbol({{"d", TipoEntrada::Subarbol, profundo}, {"f", TipoEntrada::Archivo, hoja}});
  const Id b = m.arbol({{"d", TipoEntrada::Subarbol, profundo}, {"f", TipoEntrada::Archivo, m.blob("y")}});
  m.lecturas = 0;
  EXPECT_EQ(diff(m, a, b), (std::vector<CambioArbol>{{"f", TipoCambio::Modificado}}));
  // Only the two roots are read. Their "d" entries carry the same id, so nothing below is opened,
  // and the blobs of "f" are compared by id alone.
  EXPECT_EQ(m.lecturas, 2);
  m.lecturas = 0;
  EXPECT_TRUE(diff(m, a, a).empty());
  // Equal roots are still read once for each side; the saving starts with their entries.
  EXPECT_EQ(m.lecturas, 2);

  // `profundo` is the tree directly under "d" in `a`. With no old side there is no equal id to
  // skip it by, so the diff has to open it.
  m.objetos.erase(profundo);
  auto r = diff_arbol::diff_arboles(m, std::nullopt, a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error::mensaje(r.error()), "objeto/árbol: árbol ausente en diff");
  // Here the object exists, but its content is not a tree.
  r = diff_arbol::diff_arboles(m, std::nullopt, m.blob("\xff no tree"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Objeto);
}

TEST(ConflictPaths, DepthFirstInNameOrder) {
  Memoria m;
  const Id x = m.blob("x");
  const Id d = m.arbol({{"e", TipoEntrada::Conflictuado, x}, {"ok", TipoEntrada::Archivo, x}});
  const Id raiz = m.arbol({{"c", TipoEntrada::Conflictuado, x}, {"d", TipoEntrada::Subarbol, d}, {"z", TipoEntrada::Conflictuado, x}});
  auto r = merge_arbol::rutas_en_conflicto(m, raiz);
  ASSERT_TRUE(r.ok());
  // A subtree is walked at the place of its own name, so "d/e" falls between "c" and "z". The
  // clean file "d/ok" is left out.
  EXPECT_EQ(*r, (std::vector<std::string>{"c", "d/e", "z"}));
  // A subtree that cannot be read fails the whole call, even though "c" comes before it.
  m.objetos.erase(d);
  r = merge_arbol::rutas_en_conflicto(m, raiz);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(error::mensaje(r.error()), "objeto/árbol: árbol ausente");
}

TEST(ConflictMarkers, SevenOfOneKindAtTheStartOfALine) {
  struct Caso {
    std::string_view texto;
    bool marcado;
  };
  // Six characters are too few, a mixed run of seven does not count, and neither does a leading
  // space. A marker needs no text or line end after it, and a run of '|' is not taken as one.
  for (const Caso& c : std::initializer_list<Caso>{
           {"a\n=======\nb", true},
           {"======", false},
           {"<<<<<<< izquierda\n", true},
           {">>>>>>>", true},
           {" <<<<<<< x", false},
           {"a\r\n=======\r\nb\r\n", true},
           {"|||||||", false},
           {"<<<<<<=", false},
           {"", false},
           {"hola\nmundo\n", false}}) {
    EXPECT_EQ(merge_arbol::tiene_marcas_de_conflicto(c.texto), c.marcado) << c.texto;
  }
}

}  // namespace
}  // namespace dorsk_store
