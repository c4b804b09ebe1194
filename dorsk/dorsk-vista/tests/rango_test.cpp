/*
 * Checks the summary of changes between two commits and the search for the commit they share. A
 * table of small source trees is committed in pairs, base and tip, and the changes and version
 * level of each pair are compared with those written in the table. Further tests cover the commit
 * count, the listing of one commit's definitions and the common base over a graph with a merge.
 */
#include "dorsk_vista/rango.hpp"

#include "repo_de_prueba.hpp"

namespace dorsk_vista {
namespace {

using namespace rango;
using prueba::Archivos;
using prueba::Id;

struct Caso {
  const char* nombre;
  Archivos base;
  Archivos tip;
  // Written in the order of the summary, by path and then by name, since the lists are compared
  // element by element.
  std::vector<CambioEnRango> cambios;
  Semver semver;
};

class Rango : public prueba::RepoDePrueba {};

TEST_F(Rango, TheKindsOfChangeAndTheLevelTheyCallFor) {
  // A removed and an added definition pair up when they are equal but for names; "moved and
  // changed" differs in its body, so it stays a removal and an addition. With several candidates
  // the same file wins: for the new g in a.rs, the old f of a.rs beats the old g of b.rs, which is
  // then reported as removed. A change counts as exported if either end was, and changes that are
  // not exported never raise the level above Patch.
  const Caso casos[] = {
      {"only the body", {{"a.rs", {"pub fn f() -> i32 { 1 }"}}}, {{"a.rs", {"pub fn f() -> i32 { 2 }"}}},
       {{"a.rs", "f", Cuerpo{}, true}}, Semver::Patch},
      {"the signature", {{"a.rs", {"pub fn f() {}"}}}, {{"a.rs", {"pub fn f(a: i32) {}"}}},
       {{"a.rs", "f", Firma{}, true}}, Semver::Major},
      {"exported in the base only", {{"a.rs", {"pub fn f() {}"}}}, {{"a.rs", {"fn f(a: i32) {}"}}},
       {{"a.rs", "f", Firma{}, true}}, Semver::Major},
      {"renamed in its file", {{"a.rs", {"pub fn f(x: i32) -> i32 { x }"}}}, {{"a.rs", {"pub fn g(y: i32) -> i32 { y }"}}},
       {{"a.rs", "g", Renombrada{"f"}, true}}, Semver::Major},
      {"moved under its name", {{"a.rs", {"fn f() -> i32 { 1 }"}}}, {{"b/c.rs", {"fn f() -> i32 { 1 }"}}},
       {{"b/c.rs", "f", Movida{"a.rs", std::nullopt}, false}}, Semver::Patch},
      {"moved and renamed", {{"a.rs", {"fn f() -> i32 { 1 }"}}}, {{"b.rs", {"fn g() -> i32 { 1 }"}}},
       {{"b.rs", "g", Movida{"a.rs", "f"}, false}}, Semver::Patch},
      {"moved and changed", {{"a.rs", {"fn f() -> i32 { 1 }"}}}, {{"b.rs", {"fn f() -> i32 { 2 }"}}},
       {{"a.rs", "f", Borrada{}, false}, {"b.rs", "f", Agregada{}, false}}, Semver::Patch},
      {"only additions", {{"a.rs", {"pub fn f() {}"}}}, {{"a.rs", {"pub fn f() {}\npub fn g() {}"}}, {"b.py", {"def h(): pass"}}},
       {{"a.rs", "g", Agregada{}, true}, {"b.py", "h", Agregada{}, false}}, Semver::Minor},
      {"nothing exported", {{"a.py", {"def f(a): return 1"}}}, {{"a.py", {"def f(a, b): return 1"}}},
       {{"a.py", "f", Firma{}, false}}, Semver::Patch},
      {"an exported removal", {{"a.c", {"int f(void) { return 1; }\nstatic int g(void) { return 2; }"}}}, {},
       {{"a.c", "f", Borrada{}, true}, {"a.c", "g", Borrada{}, false}}, Semver::Major},
      {"the same file before another", {{"a.rs", {"fn f() -> i32 { 1 }"}}, {"b.rs", {"fn g() -> i32 { 1 }"}}},
       {{"a.rs", {"fn g() -> i32 { 1 }"}}}, {{"a.rs", "g", Renombrada{"f"}, false}, {"b.rs", "g", Borrada{}, false}},
       Semver::Patch},
      {"another file's same name before both different",
       {{"b.rs", {"fn f() -> i32 { 1 }"}}, {"c.rs", {"fn g() -> i32 { 1 }"}}}, {{"a.rs", {"fn g() -> i32 { 1 }"}}},
       {{"a.rs", "g", Movida{"c.rs", std::nullopt}, false}, {"b.rs", "f", Borrada{}, false}}, Semver::Patch},
      {"the later of one key", {{"a.rs", {"fn f() -> i32 { 1 }\nfn f() -> i32 { 2 }"}}}, {{"a.rs", {"fn f() -> i32 { 2 }"}}},
       {}, Semver::Patch},
      {"comments and blanks", {{"a.rs", {"pub fn f() { 1 }"}}}, {{"a.rs", {"// nota\npub fn f()   {\n  1 // uno\n}"}}},
       {}, Semver::Patch},
  };
  for (const Caso& c : casos) {
    // The base is a root and the tip its direct child, so the count is 1 in each case, even when
    // no definition changed.
    const Id base = commit(arbol(c.base), {});
    const Id tip = commit(arbol(c.tip), {base});
    const ResumenRango r = resumen_de_rango(*repo, base, tip);
    EXPECT_EQ(r.cambios, c.cambios) << c.nombre;
    EXPECT_EQ(r.semver, c.semver) << c.nombre;
    EXPECT_EQ(r.commits, 1u) << c.nombre;
    EXPECT_EQ(r.base, base);
    EXPECT_EQ(r.tip, tip);
  }
}

TEST_F(Rango, CommitsAreCountedAlongTheTipsFirstParents) {
  const Archivos a{{"a.rs", {"pub fn f() {}"}}};
  const Id c1 = avanzar(a, "uno");
  const Id c2 = avanzar(a, "dos");
  const Id c3 = avanzar({{"a.rs", {"pub fn f() { 2 }"}}}, "tres");
  // A side commit on c1, which the first parents of c3 never reach.
  const Id lado = commit(arbol(a), {c1}, "lado");

  auto r = resumen_de_rango(*repo, c3, c3);
  EXPECT_EQ(r.commits, 0u);
  EXPECT_TRUE(r.cambios.empty());
  EXPECT_EQ(r.semver, Semver::Patch);
  EXPECT_EQ(resumen_de_rango(*repo, c2, c3).commits, 1u);
  EXPECT_EQ(resumen_de_rango(*repo, c1, c3).commits, 2u);
  // c3, c2 and c1 are counted, and the walk ends at c1 because it has no parent.
  EXPECT_EQ(resumen_de_rango(*repo, lado, c3).commits, 3u);  // not an ancestor: down to the root
  // With the ends swapped c1 is counted, and being the root it stops the walk at 1.
  EXPECT_EQ(resumen_de_rango(*repo, c3, c1).commits, 1u);

  Id ausente{};
  ausente.fill(0xab);
  r = resumen_de_rango(*repo, c1, ausente);
  // A commit is counted before it is read, so the absent tip still gives 1. Its definitions read
  // as none, which makes the exported f a removal.
  EXPECT_EQ(r.commits, 1u);
  EXPECT_EQ(r.cambios, (std::vector<CambioEnRango>{{"a.rs", "f", Borrada{}, true}}));
  EXPECT_EQ(r.semver, Semver::Major);
}

TEST_F(Rango, DefsDeListsTheTreeWithFullPaths) {
  // The method is listed beside its class under its bare name, m and not A.m.
  const Id c = commit(arbol({{"src/b.go", {"package b\nfunc B() {}\n"}}, {"a.py", {"class A:\n    def m(self): pass\n"}}}), {});
  std::vector<std::pair<std::string, std::string>> v;
  for (const auto& d : defs_de(*repo, c)) v.emplace_back(d.ruta, d.nombre);
  EXPECT_EQ(v, (std::vector<std::pair<std::string, std::string>>{{"a.py", "A"}, {"a.py", "m"}, {"src/b.go", "B"}}));
  EXPECT_TRUE(defs_de(*repo, Id{}).empty());
}

// The commit a proposal grew from, over a small graph built by hand (times in brackets):
//   r[1] - m1[2] - m2[5] - m3[6]     the main line, moved on after the side branched
//            \- s1[3] - s2[4]        a side branch of two commits from m1
//   m3 and s2 merged as j[7]; x[8] a root of its own; u a commit the store never got.
TEST_F(Rango, BaseComunIsTheNewestCommitBothGrewFrom) {
  // One tree serves all the commits: parents and times alone decide the answer.
  const Id t = arbol({{"a.md", {"a"}}});
  const Id r = commit(t, {}, "r", 1), m1 = commit(t, {r}, "m1", 2), s1 = commit(t, {m1}, "s1", 3),
           s2 = commit(t, {s1}, "s2", 4), m2 = commit(t, {m1}, "m2", 5), m3 = commit(t, {m2}, "m3", 6),
           j = commit(t, {m3, s2}, "j", 7), x = commit(t, {}, "x", 8);
  Id u{};
  u.fill(9);
  struct Caso {
    Id a, b;
    std::optional<Id> base;
  };
  // For m3 and s2 the walk takes m3[6], m2[5], s2[4] and s1[3], and m1[2] then carries both marks.
  // x shares nothing with m3, so the queue runs dry. u cannot be read and is never queued, which
  // leaves m3's side alone and ends in none too.
  for (const Caso& c : std::initializer_list<Caso>{
           {m3, s2, m1},  // the side's own commits, not the main line's later ones
           {s2, m3, m1},
           {m3, m3, m3},
           {m3, m1, m1},  // one the ancestor of the other
           {j, s2, s2},
           {j, m2, m2},
           {x, m3, std::nullopt},
           {u, m3, std::nullopt},
       }) {
    EXPECT_EQ(base_comun(*repo, c.a, c.b), c.base);
  }
}

}  // namespace
}  // namespace dorsk_vista
