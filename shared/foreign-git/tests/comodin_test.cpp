/*
 * Checks wildcard matching at three levels: one pattern against one name, the form that a piece is
 * sorted into, and a row of pieces against the components of a path. Two tests use long inputs to
 * keep the cost polynomial. They hold no timer, so exponential matching would show as a run that
 * does not finish in reasonable time.
 */
#include <initializer_list>

#include <gtest/gtest.h>

#include "ignorar/comodin.hpp"
#include "ignorar/tramo.hpp"

namespace foreign_git::ignorar {
namespace {

// Each row is a pattern, a name and the expected answer. Characters outside ASCII are spelled as
// byte escapes, which makes it plain that "?" must take both bytes of "\xc3\xa9" yet also accept
// the lone byte "\xff".
TEST(Comodin, MatchesOneComponent) {
  struct Caso { std::string_view patron; std::string_view nombre; bool casa; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"*.log", "a.log", true},
           {"*.log", ".log", true},
           {"*.log", "a.log.1", false},
           {"a*b*c", "abc", true},
           {"a*b*c", "aXbYbZc", true},
           {"a*b*c", "aXbYc.d", false},
           {"*", "", true},
           {"", "", true},
           {"", "a", false},
           {"file?.md", "file1.md", true},
           {"file?.md", "file.md", false},
           {"file?.md", "file10.md", false},
           {"?", "\xc3\xa9", true},  // one character, two bytes
           {"caf?", "caf\xc3\xa9", true},
           {"[abc].txt", "a.txt", true},
           {"[abc].txt", "d.txt", false},
           {"[!abc].txt", "d.txt", true},
           {"[!abc].txt", "a.txt", false},
           {"[^abc].txt", "d.txt", true},
           {"[^abc].txt", "a.txt", false},
           {"[a-c].txt", "b.txt", true},
           {"[a-c].txt", "d.txt", false},
           {"[]x].txt", "].txt", true},
           {"[]x].txt", "x.txt", true},
           {"[]x].txt", "a.txt", false},
           {"[!]x].txt", "a.txt", true},
           {"[!]x].txt", "].txt", false},
           {"[a-].txt", "a.txt", true},
           {"[a-].txt", "-.txt", true},
           {"[a-].txt", "b.txt", false},
           {"[-a].txt", "-.txt", true},
           {"[\\].txt", "\\.txt", true},  // a backslash in a class is itself
           {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},  // ranges of code points
           {"[c-a]", "b", false},
           {"a[b", "a[b", true},  // no "]": the "[" is literal
           {"a[b", "ab", false},
           {"\\*", "*", true},
           {"\\*", "a", false},
           {"\\?x", "?x", true},
           {"a\\", "a\\", true},  // a final backslash matches a backslash
           {"foo\\ ", "foo ", true},
           {"Foo*", "foo", false},  // case counts
           {"*\xff", "a\xff", true},  // bytes that are no UTF-8 still match themselves
           {"?", "\xff", true},
       }) {
    EXPECT_EQ(comodin(c.patron, c.nombre), c.casa) << c.patron << " vs " << c.nombre;
  }
}

TEST(Comodin, PathologicalPatternsStayPolynomial) {
  // Plain backtracking would try about n^8 ways before failing.
  const std::string as(20000, 'a');
  // The name has no "b", so every way of sharing the letters among the stars fails, which is the
  // worst case for a matcher that tries them all.
  EXPECT_FALSE(comodin("a*a*a*a*a*a*a*a*b", as));
  EXPECT_TRUE(comodin("a*a*a*a*a*a*a*a*a", as));
  // The letters and the final "?" need more characters than the eight given, so the stars cannot
  // help even when they take nothing.
  EXPECT_FALSE(comodin("*a*a*a*a*a*a*a*a*a?", as.substr(0, 8)));
}

// Takes pieces that are already cut at the slashes, so an empty string here stands for the gap in
// "a//b".
std::vector<Tramo> tramos(std::initializer_list<std::string_view> piezas) {
  std::vector<Tramo> lista;
  for (std::string_view p : piezas) lista.push_back(Tramo::de(p));
  return lista;
}

// Equality compares which form a piece holds as well as its text, so a suffix and a compiled
// wildcard differ even where they would match the same names.
TEST(Tramo, TellsItsForm) {
  EXPECT_TRUE(std::holds_alternative<Tramo::DobleEstrella>(Tramo::de("**").forma));
  EXPECT_EQ(Tramo::de("build"), Tramo{Tramo::Literal{"build"}});
  EXPECT_EQ(Tramo::de("*.o"), Tramo{Tramo::Sufijo{".o"}});
  EXPECT_EQ(Tramo::de("*"), Tramo{Comodin::compilar("*")});
  // Three stars are not exactly "**", and the second star rules out a suffix, so this is an
  // ordinary wildcard within one component.
  EXPECT_EQ(Tramo::de("***"), Tramo{Comodin::compilar("***")});
  EXPECT_EQ(Tramo::de("*.[oa]"), Tramo{Comodin::compilar("*.[oa]")});
  EXPECT_EQ(Tramo::de("a\\b"), Tramo{Comodin::compilar("a\\b")});
}

// With two final "**", the last takes the last component and the other may take none, so "foo/a"
// matches but "foo" does not. An empty row of pieces matches an empty path because nothing is left
// over on either side.
TEST(CasaTramos, SpansComponentsWithDoubleStars) {
  struct Caso { std::vector<Tramo> patron; std::vector<std::string_view> ruta; bool casa; };
  for (const Caso& c : std::initializer_list<Caso>{
           {tramos({"foo", "**"}), {"foo", "a"}, true},
           {tramos({"foo", "**"}), {"foo", "a", "b"}, true},
           {tramos({"foo", "**"}), {"foo"}, false},
           {tramos({"foo", "**", "**"}), {"foo"}, false},
           {tramos({"foo", "**", "**"}), {"foo", "a"}, true},
           {tramos({"**", "foo"}), {"foo"}, true},
           {tramos({"**", "foo"}), {"a", "b", "foo"}, true},
           {tramos({"**", "foo"}), {"a", "foo", "b"}, false},
           {tramos({"a", "**", "b"}), {"a", "b"}, true},
           {tramos({"a", "**", "b"}), {"a", "x", "b"}, true},
           {tramos({"a", "**", "b"}), {"a", "x", "y", "b"}, true},
           {tramos({"a", "**", "b"}), {"a", "x", "y"}, false},
           {tramos({"doc", "frotz"}), {"doc", "frotz"}, true},
           {tramos({"doc", "frotz"}), {"a", "doc", "frotz"}, false},
           {tramos({"a", "*", "c"}), {"a", "b", "c"}, true},
           {tramos({"a", "*", "c"}), {"a", "b", "x", "c"}, false},  // one star stays in its component
           {tramos({"a", "", "b"}), {"a", "b"}, false},             // "a//b" never matches
           {tramos({"**"}), {}, false},
           {tramos({}), {}, true},
       }) {
    // A vector has no stream operator, so PrintToString renders the path for the failure message.
    EXPECT_EQ(casa_tramos(c.patron, c.ruta), c.casa) << ::testing::PrintToString(c.ruta);
  }
}

TEST(CasaTramos, ManyDoubleStarsStayPolynomial) {
  // The last piece "b" matches no component, so the search must run out of retries before it
  // fails. With only the latest star retried, 12 pieces against 3000 components stay in the order
  // of 36,000 steps.
  const std::vector<Tramo> patron = tramos({"**", "a", "**", "a", "**", "a", "**", "a", "**", "a", "**", "b"});
  const std::vector<std::string_view> ruta(3000, "a");
  EXPECT_FALSE(casa_tramos(patron, ruta));
}

}  // namespace
}  // namespace foreign_git::ignorar
