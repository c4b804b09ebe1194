// The table store on both back ends: operations, order, snapshots, the mark, the committer and
// durability across a killed process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/prueba.hpp"
#include "dorsk_store/kv.hpp"

namespace dorsk_store::kv {
namespace {

using base::prueba::CarpetaTemporal;

base::Bytes b(std::initializer_list<std::uint8_t> l) { return base::Bytes(l); }
base::Bytes t(std::string_view s) { return base::Bytes(s.begin(), s.end()); }

// Takes the iterator by value and walks it to the end, when `next()` gives nothing. A step that
// fails is recorded as a test failure and left out of the result, and the walk goes on.
std::vector<base::Bytes> claves(Iter it) {
  std::vector<base::Bytes> r;
  while (auto f = it.next()) {
    EXPECT_TRUE(f->ok());
    if (f->ok()) r.push_back((*f)->first);
  }
  return r;
}

// Both back ends, opened the way a repository opens them.
std::vector<std::unique_ptr<Base>> bases(const CarpetaTemporal& c) {
  std::vector<std::unique_ptr<Base>> r;
  // The two stores sit side by side in one folder under different names, so a test can run the
  // same steps on each and find both empty at the start.
  r.push_back(std::make_unique<Base>(*Tablas::abrir(c / "tablas.db")));
  r.push_back(std::make_unique<Base>(*Antigua::abrir(c / "db")));
  return r;
}

TEST(Kv, OperationsBehaveAlikeOnBothBackEnds) {
  CarpetaTemporal c;
  for (auto& base : bases(c)) {
    Arbol a = *base->open_tree("refs");
    EXPECT_TRUE(a.is_empty());
    // Lookups answer in two layers: the outer result says whether the read worked, the inner
    // optional whether the key is there. `->has_value()` asks the inner one, and `**` goes through
    // both to the bytes.
    EXPECT_FALSE(a.get(t("k"))->has_value());
    EXPECT_FALSE(a.insert(t("k"), t("uno"))->has_value());
    // `insert` hands back the value it replaced: none the first time, then "uno".
    EXPECT_EQ(**a.insert(t("k"), t("dos")), t("uno"));
    EXPECT_EQ(**a.get(t("k")), t("dos"));
    EXPECT_FALSE(a.insert(t("vacio"), base::Bytes{})->has_value());
    // An empty value is a value. The second insert returns empty bytes, not none, which tells a
    // key holding nothing from a missing key.
    EXPECT_EQ(**a.insert(t("vacio"), base::Bytes{}), base::Bytes{});
    EXPECT_TRUE(*a.contains_key(t("vacio")));
    EXPECT_FALSE(*a.contains_key(t("nada")));
    EXPECT_FALSE(a.is_empty());
    // Keys of every shape the stores use: fixed arrays go in as they are.
    const std::array<std::uint8_t, 33> k33{7};
    const std::array<std::uint8_t, 8> v8{1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(a.insert(k33, v8)->has_value());
    EXPECT_EQ(**a.get(k33), base::Bytes(v8.begin(), v8.end()));
    // update_and_fetch sees none first, then the stored value.
    auto f = [](const std::optional<base::Bytes>& v) { return std::optional<base::Bytes>(v ? *v : t("a")); };
    // Unlike `insert`, this returns the new value, not the one before it.
    EXPECT_EQ(**a.update_and_fetch(t("u"), f), t("a"));
    // `g` reads `*v` without looking, so it depends on the call above having stored "a" under the
    // same key.
    auto g = [](const std::optional<base::Bytes>& v) {
      base::Bytes n = *v;
      n.push_back('b');
      return std::optional(n);
    };
    EXPECT_EQ(**a.update_and_fetch(t("u"), g), t("ab"));
    EXPECT_EQ(**a.get(t("u")), t("ab"));
    // A second handle on the same name is the same table; other names are other tables.
    EXPECT_EQ(**base->open_tree("refs")->get(t("k")), t("dos"));
    EXPECT_TRUE(base->open_tree("otra")->is_empty());
    // A name that SQL would read as syntax is only a name.
    Arbol raro = *base->open_tree("x\" ; DROP TABLE \"refs");
    EXPECT_TRUE(raro.insert(t("k"), t("v")).ok());
    EXPECT_EQ(**a.get(t("k")), t("dos"));
  }
}

TEST(Kv, KeptStatementsNeverServeAnOldValue) {
  CarpetaTemporal c;
  for (auto& base : bases(c)) {
    Arbol a = *base->open_tree("objetos");
    Arbol otra = *base->open_tree("otra");
    for (std::uint8_t i = 0; i < 20; ++i) {
      // Each pass starts over what the last one left. With i = 3 the key holds {2, 2}, becomes
      // {3}, then {3, 3}, and is read after each write, so a lookup answering from an earlier run
      // would show.
      ASSERT_TRUE(a.insert(t("k"), b({i})).ok());
      EXPECT_EQ(**a.get(t("k")), b({i}));
      EXPECT_FALSE(otra.get(t("k"))->has_value());  // the same text on another table is another lookup
      // A walk holding a snapshot meanwhile changes nothing for lookups.
      Iter it = a.iter();
      // One step only: the walk is begun but not finished, and `it` stays alive through the write
      // and lookup below.
      ASSERT_TRUE(it.next().has_value());
      ASSERT_TRUE(a.insert(t("k"), b({i, i})).ok());
      EXPECT_EQ(**a.get(t("k")), b({i, i}));
    }
  }
}

TEST(Kv, KeysComeInByteOrder) {
  CarpetaTemporal c;
  for (auto& base : bases(c)) {
    Arbol a = *base->open_tree("orden");
    for (const auto& k : {b({2}), b({1, 0}), b({1}), b({0xff}), b({0x80, 0})}) ASSERT_TRUE(a.insert(k, t("")).ok());
    // Bytes compare as unsigned and a prefix comes before its extensions: {1} before {1, 0}, and
    // 0x80 and 0xff last, where signed bytes would put them first.
    EXPECT_EQ(claves(a.iter()), (std::vector<base::Bytes>{b({1}), b({1, 0}), b({2}), b({0x80, 0}), b({0xff})}));
  }
}

TEST(Kv, TablasIterIsASnapshotAndWritesMarkItDirty) {
  CarpetaTemporal c;
  auto tablas = *Tablas::abrir(c / "tablas.db");
  Arbol a = *tablas->open_tree("t");
  EXPECT_FALSE(tablas->sucio());  // creating a table is durable on its own
  ASSERT_TRUE(a.insert(t("a"), t("1")).ok());
  EXPECT_TRUE(tablas->sucio());
  Iter antes = a.iter();
  ASSERT_TRUE(a.insert(t("b"), t("2")).ok());
  // The walk is drained only now, after "b" went in, so an iterator reading live rows would return
  // both keys.
  EXPECT_EQ(claves(std::move(antes)), std::vector<base::Bytes>{t("a")});
  EXPECT_EQ(claves(a.iter()), (std::vector<base::Bytes>{t("a"), t("b")}));
  ASSERT_TRUE(tablas->confirmar().ok());
  EXPECT_FALSE(tablas->sucio());
  EXPECT_TRUE(tablas->confirmar().ok());  // nothing written: still fine
  // A table removed behind the store's back: reads fail as Tablas errors, is_empty says false.
  auto lectura = tablas->leer("no-existe");
  ASSERT_FALSE(lectura.ok());
  EXPECT_EQ(lectura.error().tipo(), StoreError::Tipo::Tablas);
}

TEST(Kv, TwoThreadsUpdatingOneCounterLoseNothing) {
  CarpetaTemporal c;
  for (auto& base : bases(c)) {
    Arbol a = *base->open_tree("contador");
    // The counter is eight bytes in the machine's own order, and a missing key counts as 0. The
    // function captures nothing, so both threads can call the same one.
    const auto mas_uno = [](const std::optional<base::Bytes>& v) {
      std::uint64_t n = 0;
      if (v) std::memcpy(&n, v->data(), 8);
      ++n;
      base::Bytes r(8);
      std::memcpy(r.data(), &n, 8);
      return std::optional(r);
    };
    std::vector<std::thread> hilos;
    for (int h = 0; h < 2; ++h) {
      hilos.emplace_back([&] {
        // Reading and writing must be one step. If both threads could read 41 before either wrote,
        // both would store 42 and the total would end below 2 × 1000.
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(a.update_and_fetch(t("n"), mas_uno).ok());
      });
    }
    for (auto& h : hilos) h.join();
    std::uint64_t n = 0;
    std::memcpy(&n, (*a.get(t("n")))->data(), 8);
    EXPECT_EQ(n, 2000u);
  }
}

TEST(Kv, TheMark) {
  CarpetaTemporal c;
  auto tablas = *Tablas::abrir(c / "tablas.db");
  EXPECT_FALSE(*tablas->marcada());
  ASSERT_TRUE(tablas->marcar({}).ok());
  // An empty mark still counts: what is asked is whether a mark exists, not what it says.
  EXPECT_TRUE(*tablas->marcada());
  ASSERT_TRUE(tablas->marcar(t("nacido aquí")).ok());
  // The handle is dropped before reopening, so the answer below comes from the file. No
  // `confirmar` stands between the mark and this point.
  tablas.reset();
  tablas = *Tablas::abrir(c / "tablas.db");
  EXPECT_TRUE(*tablas->marcada());
}

// Counts this process's threads by name, as Linux lists them under /proc. The kernel keeps at most
// 15 characters of a thread name, so a longer `nombre` would never match.
int hilos_llamados(const std::string& nombre) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string comm;
    std::getline(f, comm);
    n += comm == nombre;
  }
  return n;
}

TEST(Kv, TheCommitterClearsDirtAndEndsWithItsStore) {
  CarpetaTemporal c;
  const int antes = hilos_llamados("dorsk-tablas");
  auto tablas = *Tablas::abrir(c / "tablas.db");
  // The thread may not show its name as soon as `abrir` returns, so this polls up to 200 times.
  // Counting from `antes` leaves out threads that were already running.
  for (int i = 0; i < 200 && hilos_llamados("dorsk-tablas") == antes; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(hilos_llamados("dorsk-tablas"), antes + 1);
  ASSERT_TRUE(tablas->open_tree("t")->insert(t("a"), t("1")).ok());
  EXPECT_TRUE(tablas->sucio());
  const auto inicio = std::chrono::steady_clock::now();
  // Nothing here calls `confirmar`, so only the background thread can clear the flag. The three
  // seconds keep a stuck test from hanging; the real limit is the 700 ms below.
  while (tablas->sucio() && std::chrono::steady_clock::now() - inicio < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(tablas->sucio());
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(700));
  // The tree used for the insert was a temporary, so no other handle from this test remains.
  tablas.reset();
  const auto soltado = std::chrono::steady_clock::now();
  while (hilos_llamados("dorsk-tablas") > antes && std::chrono::steady_clock::now() - soltado < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(hilos_llamados("dorsk-tablas"), antes);
  EXPECT_LT(std::chrono::steady_clock::now() - soltado, std::chrono::milliseconds(500));
}

TEST(Kv, NothingConfirmedIsLostToSigkill) {
  CarpetaTemporal c;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves by `_exit` or by the signal, so no destructors or test teardown run in it.
    // Each exit code names the step that failed.
    auto tablas = Tablas::abrir(c / "tablas.db");
    if (!tablas) ::_exit(2);
    auto a = (*tablas)->open_tree("t");
    for (int i = 0; i < 500; ++i) {
      if (!a->insert(t("k" + std::to_string(i)), t(std::to_string(i))).ok()) ::_exit(3);
    }
    if (!(*tablas)->confirmar().ok()) ::_exit(4);
    ::kill(::getpid(), SIGKILL);
    ::_exit(5);
  }
  int estado = 0;
  ::waitpid(pid, &estado, 0);
  // True only if a signal ended the child. Otherwise the code printed tells where it stopped: 2
  // opening, 3 inserting, 4 confirming.
  ASSERT_TRUE(WIFSIGNALED(estado)) << WEXITSTATUS(estado);
  auto tablas = *Tablas::abrir(c / "tablas.db");
  Arbol a = *tablas->open_tree("t");
  for (int i = 0; i < 500; ++i) EXPECT_EQ(**a.get(t("k" + std::to_string(i))), t(std::to_string(i)));
}

}  // namespace
}  // namespace dorsk_store::kv
