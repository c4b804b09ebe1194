/*
 * Checks how one file is read out of stored trees and how its history is told. The first tests
 * cover path cleaning, the lookup of a path in a tree and the joining of a file's pieces. The
 * history tests grow a branch commit by commit and compare the rows with the commit ids they kept
 * on the way. The last test walks chains of first parents over a map held in memory, where loops
 * can be made at will.
 */
#include "dorsk_vista/archivo.hpp"

#include "dorsk_object/objeto.hpp"
#include "dorsk_vista/defs.hpp"
#include "repo_de_prueba.hpp"

namespace dorsk_vista {
namespace {

using archivo::TocoArchivo;
using prueba::Archivos;
using prueba::Id;
using prueba::TipoEntrada;

// The "./" prefixes go as often as they repeat, and backslashes turn into slashes: "././dir\f.md"
// gives "dir/f.md". An inner "/./", a "..", doubled slashes and a final slash stay as they are. A
// byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD.
TEST(RutaCanonica, StripsLeadingDotSlashesAndTurnsBackslashes) {
  // The literals with hex escapes are split before "b", which would otherwise be read as one more
  // hex digit.
  const std::pair<std::string, std::string> casos[] = {
      {"././dir\\f.md", "dir/f.md"},
      {"./", ""},
      {".//a", "/a"},
      {"a/./b", "a/./b"},
      {"../a", "../a"},
      {"/x//y/", "/x//y/"},
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& [entrada, esperada] : casos) EXPECT_EQ(archivo::ruta_canonica(entrada), esperada) << entrada;
}

class Archivo : public prueba::RepoDePrueba {};

TEST_F(Archivo, BlobEnArbolFollowsDirectoriesToFilesOnly) {
  const Id raiz = arbol({{"dir/f.md", {"f"}},
                         {"dir/x.sh", {"x", TipoEntrada::Ejecutable}},
                         {"enlace", {"dir/f.md", TipoEntrada::Enlace}},
                         {"top.md", {"t"}}});
  const auto blob = [&](std::string_view ruta) { return archivo::blob_en_arbol(repo->objetos, raiz, ruta); };
  // archivo() stores the same text again, and the comparison works because equal content gets an
  // equal id.
  EXPECT_EQ(blob("dir/f.md"), archivo("f"));
  EXPECT_EQ(blob("dir/x.sh"), archivo("x"));
  EXPECT_EQ(blob("top.md"), archivo("t"));
  // The lookup takes the path exactly as written: a leading, doubled or final slash finds nothing,
  // and neither does a directory, a link or a step below a file.
  for (const char* nada : {"", "dir", "dir/", "/dir/f.md", "dir//f.md", "dir/f.md/", "top.md/x", "enlace", "otro.md"})
    EXPECT_EQ(blob(nada), std::nullopt) << nada;
  // A root that is a file's object instead of a tree also gives none.
  EXPECT_EQ(archivo::blob_en_arbol(repo->objetos, archivo("no soy un árbol"), "a"), std::nullopt);
  EXPECT_EQ(archivo::blob_en_arbol(repo->objetos, Id{}, "a"), std::nullopt);
}

TEST_F(Archivo, ContenidoEnJoinsPiecesAndGivesNoneWithOneMissing) {
  // Ten bytes more than kTrozo make the content span pieces, and the final 'z' shows whether the
  // tail arrived in its place.
  std::string grande(dorsk_store::objeto_store::kTrozo + 10, 'a');
  grande.back() = 'z';
  const Id raiz = arbol({{"grande.bin", {grande}}, {"chico.txt", {"hola"}}});
  EXPECT_EQ(archivo::contenido_en(*repo, raiz, "grande.bin"), ::base::Bytes(grande.begin(), grande.end()));
  EXPECT_EQ(archivo::contenido_en(*repo, raiz, "chico.txt"), (::base::Bytes{'h', 'o', 'l', 'a'}));
  EXPECT_EQ(archivo::contenido_en(*repo, raiz, "./chico.txt"), std::nullopt);  // not normalized

  // An index object naming a piece the store never got.
  Id falta{};
  falta.fill(7);
  // The first piece exists and the second does not, so a reader that returned what it had so far
  // would fail here.
  const Id indice = *repo->objetos.put({{}, {archivo("pieza"), falta}});
  // The tree is put together by hand because arbol() stores the full content of its files and
  // could not leave a piece out.
  auto t = format::grafo::objeto_arbol({{"roto.bin", TipoEntrada::Archivo, indice}});
  const Id roto = *repo->objetos.put(*t);
  EXPECT_EQ(archivo::contenido_en(*repo, roto, "roto.bin"), std::nullopt);
}

class HistoriaArchivo : public prueba::RepoDePrueba {
 protected:
  // An error is recorded as a test failure and then read as an empty list, so the test goes on
  // without dereferencing a failed result.
  std::vector<TocoArchivo> historia(std::string_view ruta, std::size_t limite = 0) {
    auto r = archivo::historia_archivo(h, ruta, limite);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error::mensaje(r.error()));
    return r.ok() ? *r : std::vector<TocoArchivo>{};
  }
  std::vector<Id> commits(const std::vector<TocoArchivo>& filas) {
    std::vector<Id> ids;
    for (const auto& f : filas) ids.push_back(f.commit);
    return ids;
  }
};

TEST_F(HistoriaArchivo, ABranchWithoutCommitsHasNoVersions) { EXPECT_TRUE(historia("a.md").empty()); }

TEST_F(HistoriaArchivo, OneRowPerStretchOfOneContentNewestFirst) {
  avanzar({{"dir/a.md", {"A"}}}, "uno\nmás", 100);
  const Id c2 = avanzar({{"dir/a.md", {"A"}}, {"otro.md", {"x"}}}, "  dos  \n\ndetalle", 200);
  const Id c3 = avanzar({{"dir/a.md", {"B"}}}, "  tres  \n\ndetalle", 300);
  avanzar({{"dir/a.md", {"B"}}}, "cuatro", 400);
  // The raw form of the path is used on purpose: the history cleans it, while contenido_en does
  // not. The commits at 100 and 200 hold A and those at 300 and 400 hold B, which leaves two rows,
  // at 300 and 100.
  const auto filas = historia("./dir\\a.md");
  ASSERT_EQ(filas.size(), 2u);
  // The summary is the message's first line with its outer blanks cut, and the petname is none
  // because nobody has been named.
  EXPECT_EQ(filas[0], (TocoArchivo{c3, par.clave_publica(), std::nullopt, 300, "tres", archivo("B")}));
  EXPECT_EQ(filas[1].momento, 100u);
  EXPECT_EQ(filas[1].resumen, "uno");
  // otro.md exists in c2 alone, and its removal in c3 adds no row.
  EXPECT_TRUE(historia("otro.md").size() == 1 && historia("otro.md")[0].commit == c2);
  EXPECT_TRUE(historia("nunca.md").empty());
}

// Each row stands at the commit that made its content, however many later commits kept it:
// an unrelated commit after an edit does not take the edit's place.
TEST_F(HistoriaArchivo, EachRowIsTheCommitThatMadeItsContent) {
  struct Caso {
    std::vector<std::optional<std::string>> versiones;  // the file in each commit, oldest first
    // For A, B, A, A the rows are 2, 1, 0: commit 3 merely keeps what commit 2 made. A commit
    // without the file gives no row but ends the stretch, so A, none, A gives 2, 0.
    std::vector<std::size_t> filas;                     // the commits of the rows, newest first
  };
  int historias = 0;
  for (const Caso& c : std::initializer_list<Caso>{
           {{"A"}, {0}},
           {{"A", "A", "A"}, {0}},
           {{"A", "B", "B"}, {1, 0}},
           {{"A", "A", "B", "B"}, {2, 0}},
           {{"A", "B", "A", "A"}, {2, 1, 0}},
           {{"A", std::nullopt, "A"}, {2, 0}},
           {{std::nullopt, "A", "A", std::nullopt}, {1}},
           {{std::nullopt, "A", std::nullopt, std::nullopt}, {1}},
       }) {
    // h has to change before SetUp runs again, since SetUp opens the repository at h; each case
    // then starts on a branch without commits.
    h = tmp / ("h" + std::to_string(++historias));  // a history of its own
    repo.reset();
    SetUp();
    std::vector<Id> ids;
    for (std::size_t i = 0; i < c.versiones.size(); ++i) {
      // otro.md gets a new text in each commit, so there is always an unrelated change, even where
      // a.md stays the same.
      Archivos a{{"otro.md", {std::to_string(i)}}};
      if (c.versiones[i]) a["a.md"] = {*c.versiones[i]};
      ids.push_back(avanzar(a));
    }
    std::vector<Id> esperados;
    for (const std::size_t i : c.filas) esperados.push_back(ids[i]);
    EXPECT_EQ(commits(historia("a.md")), esperados) << ::testing::PrintToString(c.filas);
  }
}

TEST_F(HistoriaArchivo, TheEditorsEditStaysHersAfterAnAdminsUnrelatedCommit) {
  const auto ed = dorsk_core::identity::Keypair::generate();
  avanzar({{"hola.md", {"hola"}}}, "admin: inicio", 100);
  // Built by hand because avanzar() signs with par, and this commit needs another author.
  auto c = dorsk_commit::commit::Commit::nuevo(ed.clave_publica(), {base::tip_actual(*repo)->second},
                                               arbol({{"hola.md", {"hola, ed"}}}), "ed: entry", 200);
  const Id de_ed = *repo->commits.put(dorsk_commit::commit::CommitFirmado{c, ed.sign(c.id())});
  // The branch must move to this commit, or the next avanzar() would build on the admin's first
  // one.
  ASSERT_TRUE(repo->refs.fijar_rama("principal", de_ed).ok());
  avanzar({{"hola.md", {"hola, ed"}}, {"media/foto.jpg", {"jpg"}}}, "admin: media", 300);
  const auto filas = historia("hola.md");
  ASSERT_EQ(filas.size(), 2u);
  EXPECT_EQ(filas[0], (TocoArchivo{de_ed, ed.clave_publica(), std::nullopt, 200, "ed: entry", archivo("hola, ed")}));
  EXPECT_EQ(filas[1].resumen, "admin: inicio");
}

TEST_F(HistoriaArchivo, AFileAbsentInBetweenStartsANewRowWithTheSameContent) {
  const Id c1 = avanzar({{"a.md", {"A"}}});
  avanzar({{"b.md", {"sin a"}}});
  const Id c3 = avanzar({{"a.md", {"A"}}});
  EXPECT_EQ(commits(historia("a.md")), (std::vector<Id>{c3, c1}));
}

TEST_F(HistoriaArchivo, LimiteStopsAtThatManyRowsAndZeroListsAll) {
  std::vector<Id> ids;
  // Inserting at the front keeps ids newest first, the order of the rows.
  for (const char* v : {"1", "2", "3", "4", "5"}) ids.insert(ids.begin(), avanzar({{"a.md", {v}}}));
  EXPECT_EQ(commits(historia("a.md", 2)), (std::vector<Id>{ids[0], ids[1]}));
  EXPECT_EQ(commits(historia("a.md", 0)), ids);
  EXPECT_EQ(commits(historia("a.md", 5)), ids);
}

TEST_F(HistoriaArchivo, RowsCarryTheAuthorsPetname) {
  avanzar({{"a.md", {"A"}}});
  auto nombres = *repo->petnames.load();
  ASSERT_TRUE(nombres.nombrar(par.clave_publica(), "ana").ok());
  // nombrar changes just the loaded copy; the view finds the name once it is saved.
  ASSERT_TRUE(repo->petnames.save(nombres).ok());
  const auto filas = historia("a.md");
  ASSERT_EQ(filas.size(), 1u);
  EXPECT_EQ(filas[0].apodo, std::optional<std::string>("ana"));
}

// A source of parents for the chain, with whatever loops damaged data may hold.
struct Padres {
  std::map<Id, std::vector<Id>> m;
  // None means an unknown commit, while an empty list means a root.
  std::optional<std::vector<Id>> padres_de(const Id& id) const {
    const auto i = m.find(id);
    if (i == m.end()) return std::nullopt;
    return i->second;
  }
};

TEST(CadenaPrimerPadre, FollowsFirstParentsUntilRootMissingOrLoop) {
  Id a{}, b{}, c{}, d{}, x{};
  a[0] = 1, b[0] = 2, c[0] = 3, d[0] = 4, x[0] = 9;
  // x is the second parent of a and must not show up in the chain.
  Padres p{{{a, {b, x}}, {b, {c}}, {c, {}}, {d, {a}}}};
  EXPECT_EQ(defs::cadena_primer_padre(p, a), (std::vector<Id>{a, b, c}));
  EXPECT_EQ(defs::cadena_primer_padre(p, c), (std::vector<Id>{c}));
  // x has no entry in the map, yet the chain still holds its starting point.
  EXPECT_EQ(defs::cadena_primer_padre(p, x), (std::vector<Id>{x}));
  p.m[c] = {d};  // c → d → a → b → c
  // The walk stops after d, whose parent a is already in the chain.
  EXPECT_EQ(defs::cadena_primer_padre(p, a), (std::vector<Id>{a, b, c, d}));
  Padres propio{{{a, {a}}}};
  EXPECT_EQ(defs::cadena_primer_padre(propio, a), (std::vector<Id>{a}));
}

}  // namespace
}  // namespace dorsk_vista
