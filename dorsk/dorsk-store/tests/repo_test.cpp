// Opening a repository: the layout decision, what each layout puts on disk, the two upgrades,
// the recovery line, and one process at a time.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <variant>

#include "base/prueba.hpp"
#include "repo_ayuda.hpp"

namespace dorsk_store::repo {
namespace {

using base::prueba::CarpetaTemporal;
using prueba_repo::abrir;
using prueba_repo::Entorno;
namespace fs = std::filesystem;

// Looks at which kind of database the repository really holds, not at the environment or the
// files.
bool es_tablas(const PersistentRepo& r) { return std::holds_alternative<std::shared_ptr<kv::Tablas>>(r.base.variante()); }
// True only when objects and commits both live in packs; a mixed state counts as false.
bool en_paquetes(const PersistentRepo& r) {
  return std::holds_alternative<std::shared_ptr<paquetes::Paquetes>>(r.objetos.tabla().variante()) &&
         std::holds_alternative<std::shared_ptr<paquetes::Paquetes>>(r.commits.tabla().variante());
}

TEST(Repo, ANewRepositoryTakesTheLayoutTheEnvironmentAsks) {
  {
    CarpetaTemporal t;
    Entorno e("DORSK_STORE_BACKEND", std::nullopt);
    {
      auto r = abrir(t / "h/repo");
      EXPECT_FALSE(es_tablas(r));
      EXPECT_FALSE(en_paquetes(r));
    }
    // In the old layout "db" is a regular file. In the table layout the same name is a folder with
    // a single note in it, as checked below.
    EXPECT_TRUE(fs::is_regular_file(t / "h/repo/db"));
    EXPECT_FALSE(fs::exists(t / "h/repo/tablas.db"));
    EXPECT_FALSE(fs::exists(t / "h/repo/paquetes"));
  }
  CarpetaTemporal t;
  Entorno e("DORSK_STORE_BACKEND", "packs");
  {
    auto r = abrir(t / "h/repo");
    EXPECT_TRUE(es_tablas(r));
    EXPECT_TRUE(en_paquetes(r));
  }
  const fs::path d = t / "h/repo";
  EXPECT_EQ(base::prueba::leer_todo(d / "paquetes/LISTO"), "nació en paquetes\n");
  // The text has 18 characters with its newline, and the accented letter takes two bytes in UTF-8,
  // which makes 19.
  EXPECT_EQ(fs::file_size(d / "paquetes/LISTO"), 19u);
  EXPECT_TRUE(fs::is_directory(d / "paquetes/objetos"));
  EXPECT_TRUE(fs::is_directory(d / "paquetes/commits"));
  EXPECT_TRUE(fs::is_regular_file(d / "db/LEEME"));
  EXPECT_EQ(std::distance(fs::directory_iterator(d / "db"), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(d / "tablas.db.nuevo"));
  // Closed whole: no write-ahead log or shared-memory file is left behind.
  EXPECT_FALSE(fs::exists(d / "tablas.db-wal"));
  EXPECT_FALSE(fs::exists(d / "tablas.db-shm"));
  // The repository was closed at the end of the scope above, so the database can be opened by
  // itself. Without this mark a later opening would refuse it.
  auto marcada = (*kv::Tablas::abrir(d / "tablas.db"))->marcada();
  ASSERT_TRUE(marcada.ok());
  EXPECT_TRUE(*marcada);
}

TEST(Repo, OnlyExactlyPacksAsksForTheTableLayout) {
  // The comparison is exact in case, spaces and length, and a variable set to nothing counts as
  // not asking.
  for (const char* v : {"Packs", "packs ", "pack", ""}) {
    Entorno e("DORSK_STORE_BACKEND", v);
    EXPECT_FALSE(nacen_nuevos()) << v;
    CarpetaTemporal t;
    EXPECT_FALSE(es_tablas(abrir(t / "r"))) << v;
  }
  Entorno e("DORSK_STORE_BACKEND", "packs");
  EXPECT_TRUE(nacen_nuevos());
}

TEST(Repo, CacheSizeFromTheEnvironment) {
  struct Caso {
    std::optional<std::string> valor;
    std::uint64_t bytes;
  };
  // The number is in units of 1048576 bytes, so "+2" gives 2097152. Zero stands for 1 GiB. Text
  // that is not wholly a number, a negative one, or one past 64 bits falls back to 64 MiB, the
  // same as an unset variable.
  for (const Caso& c : std::initializer_list<Caso>{{std::nullopt, 67108864},
                                                   {"", 67108864},
                                                   {"abc", 67108864},
                                                   {"-5", 67108864},
                                                   {"18446744073709551616", 67108864},
                                                   {"0", 1073741824},
                                                   {"+2", 2097152},
                                                   {"100", 104857600},
                                                   {"++2", 67108864},
                                                   {"2 ", 67108864}}) {
    Entorno e("DORSK_CACHE_MB", c.valor);
    EXPECT_EQ(cache_capacity(), c.bytes) << c.valor.value_or("(unset)");
  }
}

TEST(Repo, AnOldStoreFileKeepsTheOldLayoutWhateverTheEnvironment) {
  CarpetaTemporal t;
  // This one file is enough to mark the folder as an old store, so the request for packs below has
  // no effect on its database.
  t.escribir("r/snap.0001", "x");
  Entorno e("DORSK_STORE_BACKEND", "packs");
  auto r = abrir(t / "r");
  EXPECT_FALSE(es_tablas(r));
  EXPECT_FALSE(fs::exists(t / "r/tablas.db"));
}

TEST(Repo, AnUnmarkedTableDatabaseIsRefusedEveryTime) {
  CarpetaTemporal t;
  fs::create_directories(t / "r");
  { ASSERT_TRUE(kv::Tablas::abrir(t / "r/tablas.db").ok()); }
  // The second round shows that a refused opening does not add the mark or repair anything on its
  // way out.
  for (int i = 0; i < 2; ++i) {
    auto r = PersistentRepo::open(t / "r");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Objeto);
    EXPECT_TRUE(mensaje(r.error()).ends_with("tablas.db sin la marca de migración terminada")) << mensaje(r.error());
  }
}

TEST(Repo, TheTableLayoutWithoutItsPacksIsRefused) {
  CarpetaTemporal t;
  {
    Entorno e("DORSK_STORE_BACKEND", "packs");
    (void)abrir(t / "r");
  }
  // The tables remain but the packs are no longer declared ready. Opening must fail, since
  // starting with empty packs would hide the stored objects.
  fs::remove(t / "r/paquetes/LISTO");
  auto r = PersistentRepo::open(t / "r");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::Objeto);
}

TEST(Repo, AnEmptyOldRepositoryMovesItsObjectsToPacksOnce) {
  CarpetaTemporal t;
  { (void)abrir(t / "r"); }
  {
    Entorno e("DORSK_STORE_BACKEND", "packs");
    // Only the objects and commits move: the database keeps the old layout while both record
    // tables go to packs.
    auto r = abrir(t / "r");
    EXPECT_FALSE(es_tablas(r));
    EXPECT_TRUE(en_paquetes(r));
  }
  EXPECT_EQ(fs::file_size(t / "r/paquetes/LISTO"), 19u);
  // From here on the files decide. The repository stays in packs though the environment no longer
  // asks for them.
  Entorno e("DORSK_STORE_BACKEND", std::nullopt);
  auto r = abrir(t / "r");
  EXPECT_TRUE(en_paquetes(r));
  ASSERT_TRUE(r.objetos.put({{1, 2, 3}, {}}).ok());

  // An old repository that holds objects is left as it is.
  CarpetaTemporal u;
  {
    auto viejo = abrir(u / "r");
    ASSERT_TRUE(viejo.objetos.put({{1}, {}}).ok());
  }
  Entorno p("DORSK_STORE_BACKEND", "packs");
  // A single stored object is enough to prevent the move, and no packs folder is created.
  EXPECT_FALSE(en_paquetes(abrir(u / "r")));
  EXPECT_FALSE(fs::exists(u / "r/paquetes"));
}

TEST(Repo, AStaleObjectsNuevoIsRemoved) {
  CarpetaTemporal t;
  Entorno e("DORSK_STORE_BACKEND", "packs");
  { (void)abrir(t / "r"); }
  // Stands for a move that was cut short. The nested file makes sure that a folder with contents
  // is removed too.
  t.escribir("r/paquetes/objetos.nuevo/x/y", "z");
  (void)abrir(t / "r");
  EXPECT_FALSE(fs::exists(t / "r/paquetes/objetos.nuevo"));
}

// An absent key and a failed read both give empty bytes, which match none of the versions expected
// below.
base::Bytes valor(const kv::Arbol& a, std::string_view k) {
  auto v = a.get(base::vista(k));
  return v.ok() && *v ? **v : base::Bytes{};
}

TEST(Repo, TheParserVersionIsWrittenOnlyWithoutParsedNodes) {
  for (const char* backend : {"packs", "old"}) {
    Entorno e("DORSK_STORE_BACKEND", backend);
    CarpetaTemporal t;
    {
      auto r = abrir(t / "r");
      // A new repository has no parsed nodes, so the current version, 2, is written as four bytes
      // with the lowest first.
      EXPECT_EQ(valor(*r.base.open_tree("meta"), "version_parseo"), (base::Bytes{2, 0, 0, 0})) << backend;
    }
    CarpetaTemporal u;
    {
      auto r = abrir(u / "r");
      auto meta = *r.base.open_tree("meta");
      // A single byte 9 is a value that opening would not write itself. It must survive the next
      // opening because a node, added just below, is already stored.
      ASSERT_TRUE(meta.insert(base::vista("version_parseo"), base::Bytes{9}).ok());
      ASSERT_TRUE(r.nodes.insert(base::vista("n"), base::Bytes{}).ok());
    }
    auto r = abrir(u / "r");
    EXPECT_EQ(valor(*r.base.open_tree("meta"), "version_parseo"), (base::Bytes{9})) << backend;
  }
}

TEST(Repo, PathHistoryFillsAlphaPathsOnce) {
  CarpetaTemporal t;
  const auto id1 = prueba_repo::id_de("1"), id2 = prueba_repo::id_de("2");
  {
    auto r = abrir(t / "r");
    base::binario::Escritor w;
    w.cuenta(3);
    // The same id appears twice under one path, with 5 and then 3, so the upgrade has to settle on
    // one number.
    for (auto [id, n] : {std::pair{id1, 5}, std::pair{id1, 3}, std::pair{id2, 300}}) {
      w.fijo(id);
      w.varint(n);
    }
    ASSERT_TRUE(r.path_history.arbol.insert(base::vista("a/b"), std::move(w).datos()).ok());
  }
  auto r = abrir(t / "r");
  // A row of the new table is keyed by the id followed directly by the path.
  auto clave = [](const format::cable::Id& id) {
    base::Bytes k(id.begin(), id.end());
    k.insert(k.end(), {'a', '/', 'b'});
    return k;
  };
  // The number is stored in eight bytes, highest first. For `id1` the 5 remains and not the later
  // 3; for `id2`, 300 = 1 * 256 + 44.
  EXPECT_EQ(**r.alpha_paths.arbol().get(clave(id1)), (base::Bytes{0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(**r.alpha_paths.arbol().get(clave(id2)), (base::Bytes{0, 0, 0, 0, 0, 0, 1, 44}));
}

TEST(Repo, AHistoryPathThatIsNotUtf8FailsTheOpening) {
  CarpetaTemporal t;
  {
    auto r = abrir(t / "r");
    // The byte 0xff occurs nowhere in valid UTF-8, and the zero count leaves the path itself as
    // the only thing wrong.
    ASSERT_TRUE(r.path_history.arbol.insert(base::Bytes{0xff}, base::Bytes{0}).ok());
  }
  auto r = PersistentRepo::open(t / "r");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().tipo(), StoreError::Tipo::HashInconsistente);
}

TEST(Repo, RecoveredPacksAreReportedOnStandardError) {
  CarpetaTemporal t;
  Entorno e("DORSK_STORE_BACKEND", "packs");
  {
    auto r = abrir(t / "r");
    ASSERT_TRUE(r.objetos.put({{1, 2, 3}, {}}).ok());
    ASSERT_TRUE(r.flush().ok());
  }
  const fs::path pack = t / "r/paquetes/objetos/00000000.pack";
  // The four bytes of "torn" follow the last whole record, like a write that was cut off. They are
  // the 4 bytes in the message below.
  base::prueba::escribir(pack, base::prueba::leer_todo(pack) + "torn");
  testing::internal::CaptureStderr();
  { (void)abrir(t / "r"); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dorsk: paquetes de objetos — 4 bytes de cola cortada recortados, 0 tramos dañados salteados "
            "(el fsck dice qué falta)\n");
  // The first opening trimmed the tail on disk, so the second has nothing to report.
  testing::internal::CaptureStderr();
  { (void)abrir(t / "r"); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Repo, FlushedWritesSurviveInBothLayouts) {
  for (const char* backend : {"packs", "old"}) {
    Entorno e("DORSK_STORE_BACKEND", backend);
    CarpetaTemporal t;
    format::cable::Id id{};
    {
      auto r = abrir(t / "r");
      id = *r.objetos.put({{4, 5}, {}});
      // The branch and the object are kept in different stores, so the single flush has to cover
      // both.
      ASSERT_TRUE(r.refs.fijar_rama("principal", id).ok());
      ASSERT_TRUE(r.flush().ok());
    }
    auto r = abrir(t / "r");
    EXPECT_EQ(**r.objetos.get(id), (format::tipos::Objeto{{4, 5}, {}})) << backend;
    EXPECT_EQ(**r.refs.rama("principal"), id) << backend;
  }
}

// The child opens the repository when told, and answers 0 (opened), 1 (in use) or 2.
int abrir_en_hijo(const fs::path& dir, int lee) {
  char c;
  // Waits until the parent sends one byte, so the parent decides when the opening is tried. A
  // closed or broken pipe gives 3, apart from the three answers.
  if (::read(lee, &c, 1) != 1) return 3;
  auto r = PersistentRepo::open(dir);
  if (r.ok()) return 0;
  return r.error().tipo() == StoreError::Tipo::EnUso &&
                 mensaje(r.error()) == "el repositorio " + dir.string() + " está en uso por otro proceso"
             ? 1
             : 2;
}

TEST(Repo, AnotherProcessIsRefusedWhileTheRepositoryIsOpen) {
  for (const char* backend : {"packs", "old"}) {
    Entorno e("DORSK_STORE_BACKEND", backend);
    CarpetaTemporal t;
    { (void)abrir(t / "r"); }
    // One pipe for each child: [i][0] is the end that child reads and [i][1] the end the parent
    // writes.
    int tubo[2][2];
    ASSERT_EQ(::pipe(tubo[0]), 0);
    ASSERT_EQ(::pipe(tubo[1]), 0);
    // Forked before this process opens anything, so the children start from a quiet state.
    pid_t hijos[2];
    for (int i = 0; i < 2; ++i) {
      hijos[i] = ::fork();
      ASSERT_GE(hijos[i], 0);
      // `_exit` ends the child without running destructors or the rest of the test program;
      // otherwise the child would also remove the temporary folder.
      if (hijos[i] == 0) ::_exit(abrir_en_hijo(t / "r", tubo[i][0]));
    }
    auto esperar = [](pid_t p) {
      int estado = 0;
      ::waitpid(p, &estado, 0);
      // A child killed by a signal gives -1, which matches none of the expected answers.
      return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    };
    {
      auto r = abrir(t / "r");
      auto otra = abrir(t / "r");  // the same process shares the lock
      ASSERT_EQ(::write(tubo[0][1], "x", 1), 1);
      // Waiting inside the scope keeps both handles open until the first child has answered.
      EXPECT_EQ(esperar(hijos[0]), 1) << backend;
    }
    // Both handles are closed by now, so the second child must be able to open the repository.
    ASSERT_EQ(::write(tubo[1][1], "x", 1), 1);
    EXPECT_EQ(esperar(hijos[1]), 0) << backend;
    for (auto& p : tubo) {
      ::close(p[0]);
      ::close(p[1]);
    }
  }
}

}  // namespace
}  // namespace dorsk_store::repo
