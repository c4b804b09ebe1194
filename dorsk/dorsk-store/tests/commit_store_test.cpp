// The commit store: sealed commits only, the children index with generations, reads that never
// return another commit, and the graph loaded in any key order.
#include <gtest/gtest.h>

#include "base/codificacion.hpp"
#include "repo_ayuda.hpp"

namespace dorsk_store::commit_store {
namespace {

using prueba_repo::abrir;
using prueba_repo::commit;
using prueba_repo::en_cada_disposicion;

// The generation row of a commit is keyed by the byte 'g' followed by the raw bytes of its id, so
// it can be read without going through `gen_de`.
base::Bytes clave_gen(const Id& id) {
  base::Bytes k{'g'};
  k.insert(k.end(), id.begin(), id.end());
  return k;
}

// Walks the whole tree, so the count takes in the "version" and "cubre" rows as well as
// generations and children. Equal counts before and after a put show that no row was added.
std::size_t filas(const kv::Arbol& a) {
  std::size_t n = 0;
  auto it = a.iter();
  while (it.next()) ++n;
  return n;
}

TEST(CommitStore, GenerationsAndTheCoveredCount) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    const kv::Arbol& h = *r.commits.hijos();
    // The version row is there before any commit is put. Numbers in this index are eight bytes,
    // lowest byte first, so this one reads as 2.
    EXPECT_EQ(**h.get(base::vista("version")), (base::Bytes{2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cubre(h), 0u);

    const auto raiz = commit({}, "t0");
    const Id a = *r.commits.put(raiz);
    EXPECT_EQ(gen_de(h, a), 1u);
    // These two generations belong to ids that have no stored commit. The put of `b` must
    // therefore take them from the index: the highest of 3 and 5, plus one, gives 6.
    ASSERT_TRUE(anotar_gen(h, prueba_repo::id_de("p3"), 3).ok());
    ASSERT_TRUE(anotar_gen(h, prueba_repo::id_de("p5"), 5).ok());
    const Id b = *r.commits.put(commit({prueba_repo::id_de("p3"), prueba_repo::id_de("p5")}, "t1"));
    EXPECT_EQ(gen_de(h, b), 6u);
    // A parent without a generation leaves the child without one; the rest is still written.
    const Id c = *r.commits.put(commit({a, prueba_repo::id_de("sin")}, "t2"));
    EXPECT_FALSE(gen_de(h, c));
    // Three puts were made: `a`, `b` and `c`. `c` counts although it got no generation, and the
    // two rows planted with `anotar_gen` do not count.
    EXPECT_EQ(cubre(h), 3u);
    // A child row has the parent's id followed by the child's id as its key, and an empty value.
    base::Bytes hijo(a.begin(), a.end());
    hijo.insert(hijo.end(), c.begin(), c.end());
    EXPECT_EQ(**h.get(hijo), base::Bytes{});

    // Putting it again writes nothing.
    const std::size_t antes = filas(h);
    EXPECT_EQ(*r.commits.put(raiz), a);
    EXPECT_EQ(filas(h), antes);
    EXPECT_EQ(cubre(h), 3u);

    // A "cubre" of another length reads as 0.
    ASSERT_TRUE(h.insert(base::vista("cubre"), base::Bytes{1, 0, 0, 0}).ok());
    EXPECT_EQ(cubre(h), 0u);
    ASSERT_TRUE(r.commits.put(commit({}, "t3")).ok());
    // Counting resumes from the 0 that was read, so the put of "t3" gives 1, not 4, and the row is
    // eight bytes long again.
    EXPECT_EQ(**h.get(base::vista("cubre")), (base::Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(**h.get(clave_gen(a)), (base::Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  });
}

TEST(CommitStore, AnIndexAttachedToStoredCommitsStartsAtTheFirstPut) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    ASSERT_TRUE(r.commits.put(commit({}, "t0")).ok());
    const kv::Arbol otra = *r.base.open_tree("otra");
    // The new store shares the commit table, which already holds "t0", but its index is an empty
    // tree. Attaching writes nothing to it, as the next check shows.
    KvCommitStore con = KvCommitStore(r.commits.tabla()).con_hijos(otra);
    EXPECT_TRUE(otra.is_empty());
    ASSERT_TRUE(con.put(commit({}, "t1")).ok());
    // The table now holds two commits, yet the count is 1: "t0" was put before this index was
    // attached and is not added afterwards.
    EXPECT_EQ(**otra.get(base::vista("cubre")), (base::Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(*otra.contains_key(base::vista("version")));
  });
}

TEST(CommitStore, ASealThatDoesNotVerifyIsRefused) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    auto c = commit({}, "t0");
    c.commit.mensaje = "otro";  // the seal signed the first message's id
    auto p = r.commits.put(c);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(mensaje(p.error()), "revisión con firma inválida");
    EXPECT_FALSE(*r.commits.tabla().contiene(c.id()));
  });
}

TEST(CommitStore, ReadsNeverReturnAnotherCommit) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    const auto bueno = commit({}, "t0");
    const Id id = *r.commits.put(bueno);
    EXPECT_EQ(**r.commits.get(id), bueno);
    // A root commit has a known, empty parent list, which differs from the empty optional given
    // for an unknown id.
    EXPECT_EQ(r.commits.padres_de(id), std::vector<Id>{});
    EXPECT_FALSE(r.commits.get(prueba_repo::id_de("no"))->has_value());
    EXPECT_FALSE(r.commits.obtener(prueba_repo::id_de("no")));
    EXPECT_FALSE(r.commits.padres_de(prueba_repo::id_de("no")));

    const Id roto = prueba_repo::id_de("roto"), ajeno = prueba_repo::id_de("ajeno");
    // Inserting straight into the table skips the checks of `put`. One row does not decode; the
    // other is a valid commit stored under the wrong key.
    ASSERT_TRUE(r.commits.tabla().insertar(roto, base::Bytes{1, 2, 3}).ok());
    ASSERT_TRUE(r.commits.tabla().insertar(ajeno, bueno.serializar()).ok());
    EXPECT_EQ(mensaje(r.commits.get(roto).error()), "objeto/árbol: commit corrupto");
    EXPECT_EQ(r.commits.get(ajeno).error().tipo(), StoreError::Tipo::HashInconsistente);
    // `get` tells an absent commit (success with no value) from a bad one (an error), while
    // `obtener` and `padres_de` answer both with an empty result.
    for (const Id& x : {roto, ajeno}) {
      EXPECT_FALSE(r.commits.obtener(x));
      EXPECT_FALSE(r.commits.padres_de(x));
    }
    // One bad row fails the whole load. A missing parent does not, as the last test shows.
    EXPECT_FALSE(r.commits.cargar_grafo().ok());
  });
}

TEST(CommitStore, AFlippedByteOnDiskGivesAnError) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    Id id{};
    const std::string marca = "mensaje-que-se-daña-0123456789abcdef0123456789abcdef";
    {
      auto r = abrir(dir);
      auto c = dorsk_commit::commit::Commit::nuevo(prueba_repo::clave_fija().clave_publica(), {},
                                                   prueba_repo::id_de("t"), marca, 5);
      // The id is taken first because the commit is moved into the braces before the seal is made.
      const Id cid = c.id();
      id = *r.commits.put({std::move(c), format::firma::SelloAutor(prueba_repo::clave_fija().sign(cid))});
      // The flush and the end of this scope come before the file is altered, so the flipped byte
      // is read back by a newly opened store.
      ASSERT_TRUE(r.flush().ok());
    }
    ASSERT_TRUE(prueba_repo::voltear_dentro_de(dir, marca));
    auto r = abrir(dir);
    EXPECT_FALSE(r.commits.get(id).ok());
    EXPECT_FALSE(r.commits.obtener(id));
  });
}

TEST(CommitStore, TheGraphLoadsWhateverTheKeyOrder) {
  en_cada_disposicion([](const std::filesystem::path& dir) {
    auto r = abrir(dir);
    // A chain of 30 commits: their ids sort in no particular order against their parents'.
    std::vector<Id> cadena;
    for (int i = 0; i < 30; ++i) {
      std::vector<Id> padres;
      // Each commit has the one before as its only parent, so the chain has exactly one
      // topological order and can be compared with `cadena` directly.
      if (!cadena.empty()) padres.push_back(cadena.back());
      cadena.push_back(*r.commits.put(commit(padres, "t" + std::to_string(i), i)));
    }
    // One whose parent is missing, and its child: both left out without an error.
    const Id huerfano = *r.commits.put(commit({prueba_repo::id_de("falta")}, "h"));
    const Id nieto = *r.commits.put(commit({huerfano}, "h2"));
    auto g = r.commits.cargar_grafo();
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->commits().size(), 30u);
    EXPECT_EQ(*g->orden_topologico(), cadena);
    std::vector<Id> todos = cadena;
    todos.insert(todos.end(), {huerfano, nieto});
    std::sort(todos.begin(), todos.end());
    // The prefix listing does not depend on the graph: an empty prefix gives all 32 ids in byte
    // order, the two left out of the graph included.
    EXPECT_EQ(*r.commits.con_prefijo("", 100), todos);
    // Seven hex digits end in the middle of a byte, so a prefix of odd length must match too.
    EXPECT_EQ(r.commits.con_prefijo(base::hex(todos[0]).substr(0, 7), 2)->front(), todos[0]);
  });
}

}  // namespace
}  // namespace dorsk_store::commit_store
