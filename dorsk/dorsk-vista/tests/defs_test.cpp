/*
 * Checks how definitions are collected from a stored tree and kept in the cache. The tests build a
 * tree, walk it and then compare both the definitions found and the rows left in the cache table.
 * The cache is keyed by content, dialect and parser version, so paths are no part of an entry and
 * are put on by the walk. Other tests plant damaged rows or leave objects out of the store to see
 * what the walk makes of them.
 */
#include "dorsk_vista/defs.hpp"

#include <set>

#include "dorsk_store/def_cache_store.hpp"
#include "repo_de_prueba.hpp"

namespace dorsk_vista {
namespace {

using dorsk_core::parse::Dialect;
using dorsk_store::def_cache_store::KvDefCacheStore;
using prueba::Archivos;
using prueba::Id;
using prueba::TipoEntrada;

class Defs : public prueba::RepoDePrueba {
 protected:
  dorsk_index::Definiciones recolectar(const Id& raiz, std::string_view prefijo = "") {
    dorsk_index::Definiciones d;
    defs::recolectar_defs_de_arbol(*repo, raiz, prefijo, d);
    return d;
  }
  std::vector<std::pair<std::string, std::string>> rutas_y_nombres(const dorsk_index::Definiciones& d) {
    std::vector<std::pair<std::string, std::string>> v;
    for (const auto& x : d) v.emplace_back(x.ruta, x.nombre);
    return v;
  }
  // The cache's rows (key, value), in key order.
  std::vector<dorsk_store::kv::Fila> cache() {
    std::vector<dorsk_store::kv::Fila> filas;
    auto it = repo->def_cache.iter();
    // A row that cannot be read fails the test but does not stop the listing.
    while (auto f = it.next()) {
      EXPECT_TRUE(f->ok());
      if (f->ok()) filas.push_back(**f);
    }
    return filas;
  }
};

TEST_F(Defs, OneBlobUnderTwoPathsIsParsedAndCachedOnce) {
  const std::string fuente = "pub fn f() {}\nfn g() { f() }\n";
  const Id raiz = arbol({{"a/x.rs", {fuente}}, {"b/y.rs", {fuente}}});
  const auto d = recolectar(raiz);
  EXPECT_EQ(rutas_y_nombres(d), (std::vector<std::pair<std::string, std::string>>{
                                    {"a/x.rs", "f"}, {"a/x.rs", "g"}, {"b/y.rs", "f"}, {"b/y.rs", "g"}}));
  ASSERT_EQ(d.size(), 4u);
  // The second file's definitions, at 2 and 3, must match those at 0 and 1 in everything but the
  // path, so the path is made equal before comparing.
  for (std::size_t i = 0; i < 2; ++i) {
    auto otra = d[i + 2];
    otra.ruta = d[i].ruta;
    EXPECT_EQ(otra, d[i]);
  }
  EXPECT_TRUE(d[0].publica);
  EXPECT_FALSE(d[1].publica);

  const auto filas = cache();
  ASSERT_EQ(filas.size(), 1u);
  const Id blob = archivo(fuente);
  ::base::Bytes clave(blob.begin(), blob.end());
  // The key is the blob's id, one byte for the dialect and the version in four bytes, lowest
  // first: 1, then 2, 0, 0, 0.
  clave.insert(clave.end(), {1, 2, 0, 0, 0});  // Rust, parser version 2
  EXPECT_EQ(filas.begin()->first, clave);
  // Cached without paths: a second walk under a prefix reads the same entry.
  const auto otra_vez = recolectar(raiz, "sitio");
  EXPECT_EQ(otra_vez.front().ruta, "sitio/a/x.rs");
  EXPECT_EQ(cache().size(), 1u);
}

TEST_F(Defs, OneContentAsJavaScriptAndTypeScriptIsTwoEntries) {
  const std::string fuente = "function f(a) { return a; }\n";
  const auto d = recolectar(arbol({{"a.js", {fuente}}, {"a.ts", {fuente}}}));
  EXPECT_EQ(rutas_y_nombres(d), (std::vector<std::pair<std::string, std::string>>{{"a.js", "f"}, {"a.ts", "f"}}));
  const auto filas = cache();
  ASSERT_EQ(filas.size(), 2u);
  std::set<std::uint8_t> etiquetas;
  // The id fills bytes 0 to 31, so the dialect's byte is at 32.
  for (const auto& [k, v] : filas) etiquetas.insert(k.at(32));
  EXPECT_EQ(etiquetas, (std::set<std::uint8_t>{3, 4}));  // TypeScript, JavaScript
}

// The extension is what follows the last dot, in either case: "MAYUS.PY" and "a.b.py" count, while
// ".py" and "punto." have none. Links and conflicted entries are passed over even with a source
// extension, but an executable is read like a plain file.
TEST_F(Defs, WhichEntriesAreSourceFiles) {
  const std::string py = "def f():\n    pass\n";
  const auto d = recolectar(arbol({{"MAYUS.PY", {py}},
                                   {"a.b.py", {py}},
                                   {".py", {py}},
                                   {"punto.", {py}},
                                   {"sin_extension", {py}},
                                   {"x.txt", {py}},
                                   {"enlace.py", {py, TipoEntrada::Enlace}},
                                   {"conflicto.py", {py, TipoEntrada::Conflictuado}},
                                   {"ejecutable.py", {py, TipoEntrada::Ejecutable}},
                                   {"latin1.py", {"def f\xe9():\n    pass\n"}},
                                   {"z/dentro.py", {py}}}));
  EXPECT_EQ(rutas_y_nombres(d), (std::vector<std::pair<std::string, std::string>>{
                                    {"MAYUS.PY", "f"}, {"a.b.py", "f"}, {"ejecutable.py", "f"}, {"z/dentro.py", "f"}}));
  // The four files that gave definitions share one text, hence a single row.
  EXPECT_EQ(cache().size(), 1u);  // the text that is not UTF-8 left no entry
}

TEST_F(Defs, ATextWithoutATreeIsCachedAsTheEmptyList) {
  // Nested deeper than any tree the parser builds.
  const std::string hondo = "x = " + std::string(3000, '(') + "1" + std::string(3000, ')') + "\n";
  EXPECT_TRUE(recolectar(arbol({{"hondo.py", {hondo}}})).empty());
  const auto filas = cache();
  ASSERT_EQ(filas.size(), 1u);
  // The single zero byte is a list of no definitions. It is a real entry, so a text without a tree
  // is told apart from one not yet looked at.
  EXPECT_EQ(filas.begin()->second, ::base::Bytes{0});
}

TEST_F(Defs, ADamagedEntryIsReplacedByAFreshExtraction) {
  const KvDefCacheStore store(repo->def_cache);
  const std::string fuente = "func F() {}\n";
  const Id blob = archivo(fuente);
  const auto clave = dorsk_store::def_cache_store::clave(blob, Dialect::Go);
  // These two bytes do not decode as a list of definitions, so the store has to parse fuente again
  // and write its result over them.
  ASSERT_TRUE(repo->def_cache.insert(clave, ::base::Bytes{5, 1}).ok());
  const auto d = store.defs_de_blob(blob, Dialect::Go, fuente);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].nombre, "F");
  EXPECT_EQ(d[0].ruta, "");
  ::base::binario::Escritor e;
  dorsk_index::escribir(e, d);
  EXPECT_EQ(**repo->def_cache.get(clave), e.datos());
  // A hit is served from the table: what is stored there is what comes back.
  dorsk_index::Definiciones otra = d;
  // G does not occur in fuente, so getting it back proves that the text was not parsed again.
  otra[0].nombre = "G";
  ::base::binario::Escritor e2;
  dorsk_index::escribir(e2, otra);
  ASSERT_TRUE(repo->def_cache.insert(clave, e2.datos()).ok());
  EXPECT_EQ(store.defs_de_blob(blob, Dialect::Go, fuente), otra);
}

TEST_F(Defs, AMissingTreeOrPieceContributesNothing) {
  EXPECT_TRUE(recolectar(Id{}).empty());
  EXPECT_TRUE(recolectar(archivo("no soy un árbol")).empty());
  Id falta{};
  falta.fill(3);
  const Id indice = *repo->objetos.put({{}, {falta}});
  // One entry is a file whose only piece is missing and the other a subtree that is missing
  // itself; the walk skips both without failing.
  const Id raiz = *repo->objetos.put(*format::grafo::objeto_arbol(
      {{"a.go", TipoEntrada::Archivo, indice}, {"b", TipoEntrada::Subarbol, falta}}));
  EXPECT_TRUE(recolectar(raiz).empty());
  // No row may be left for the unreadable file: an empty list would be served as a hit later, even
  // once the piece had arrived.
  EXPECT_TRUE(cache().empty());
}

}  // namespace
}  // namespace dorsk_vista
