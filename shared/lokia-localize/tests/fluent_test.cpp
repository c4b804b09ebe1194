// The formatter's own behaviour beyond what the cross-check table shows: junk reporting,
// collected errors, isolation, language fallback for plural rules and the work limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fluent/bundle.hpp"
#include "fluent/sintaxis.hpp"

namespace lokia_localize::fluent {
namespace {

struct Formato {
  std::string texto;
  std::vector<std::string> errores;
};

// Parses the source, formats its message "m" and returns the text with the errors collected on the
// way. Syntax errors are not reported here, so a broken source shows up as "<sin valor>" if "m"
// was lost.
Formato formatear(std::string_view fuente, std::string_view locale = "en-US",
                  std::initializer_list<Parametro> args = {}, bool aislar = false) {
  Bundle bundle(locale);
  bundle.set_aislamiento(aislar);
  (void)bundle.agregar(analizar(fuente), false);
  Formato f;
  const Entrada* m = bundle.mensaje("m");
  // A text of its own, so that a missing message can't be confused with one that formats to
  // nothing.
  if (!m || !m->valor) return {"<sin valor>", {}};
  f.texto = bundle.formatear(*m->valor, std::span<const Parametro>(args.begin(), args.size()), f.errores);
  return f;
}

// Each row gives a source, the number of errors and the identifiers that survive, in order.
// Reading resumes at the next entry: in the first row the unclosed brace costs "b" but not "c". In
// the second the stray brace is an error by itself and "b" stays. A select needs exactly one
// default variant, so having none and having two both discard the entry.
TEST(Lector, ReportsEachBrokenEntryAndKeepsTheRest) {
  struct Caso {
    std::string_view fuente;
    std::size_t errores;
    std::vector<std::string_view> ids;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"a = x\nb = { $n\nc = y\n", 1, {"a", "c"}},
           {"a = x\nb = y\n  }\nc = z\n", 1, {"a", "b", "c"}},
           {"a = { $n ->\n    [one] x\n}\nc = y\n", 1, {"c"}},
           {"a = { $n ->\n   *[one] x\n   *[other] y\n}\n", 1, {}},
           {"a = x }\nb = {\"unterminated\nc = y", 2, {"c"}},
           {"a = { \"\\q\" }\nb = { lower() }\nc = { -t.attr }\n", 3, {}},
           {"-t =\nm =\n#bad\n####\nz = ok\n", 4, {"z"}},
           {"a = ok\n[b] = x\n", 1, {"a"}},
           {"a = { $x -> [one] same line *[other] no }\n", 1, {}},
           {"m = a\n    .t = T\n    .u = U\n", 0, {"m"}},
       }) {
    const Recurso r = analizar(c.fuente);
    EXPECT_EQ(r.errores.size(), c.errores) << c.fuente << "\n" << ::testing::PrintToString(r.errores);
    std::vector<std::string_view> ids;
    // The identifiers are views into r.entradas, which stays alive until the comparison is done.
    for (const Entrada& e : r.entradas) ids.push_back(e.id);
    EXPECT_EQ(ids, c.ids) << c.fuente;
  }
}

TEST(Lector, ErrorNamesTheLine) {
  const Recurso r = analizar("# ok\na = x\n\nb = x }\nc = y\n");
  ASSERT_EQ(r.errores.size(), 1u);
  EXPECT_EQ(r.errores[0].rfind("línea 4: ", 0), 0u) << r.errores[0];
}

// Ten thousand open braces would take a recursive reader just as deep. The entry must be given up
// with a single error, and "n" after it must still be read.
TEST(Lector, DeepNestingIsJunkNotACrash) {
  std::string fuente = "m = " + std::string(10000, '{') + "\"x\"" + std::string(10000, '}') + "\nn = ok\n";
  const Recurso r = analizar(fuente);
  EXPECT_EQ(r.errores.size(), 1u);
  ASSERT_EQ(r.entradas.size(), 1u);
  EXPECT_EQ(r.entradas[0].id, "n");
}

// Four references fail: a missing argument, message, term and function. Each leaves its source
// form in braces and adds one error, while $b, which was supplied, prints normally and adds none.
TEST(Resolutor, CollectsErrorsAndWritesTheReference) {
  const Formato f = formatear("m = { $a } { nope } { -t } { F() } { $b }", "en-US", {{"b", std::string_view("B")}});
  EXPECT_EQ(f.texto, "{$a} {nope} {-t} {F()} B");
  EXPECT_EQ(f.errores.size(), 4u);
}

TEST(Resolutor, IsolationIsSwitchable) {
  const std::string_view fuente = "m = Hi { $a }!";
  // U+2068 and U+2069 are the Unicode isolate marks that keep an inserted text's direction from
  // affecting the text around it.
  EXPECT_EQ(formatear(fuente, "en-US", {{"a", std::string_view("x")}}, true).texto, "Hi \u2068x\u2069!");
  EXPECT_EQ(formatear(fuente, "en-US", {{"a", std::string_view("x")}}, false).texto, "Hi x!");
  // A pattern that is one placeable alone is never isolated.
  EXPECT_EQ(formatear("m = { $a }", "en-US", {{"a", std::string_view("x")}}, true).texto, "x");
}

TEST(Resolutor, PluralRulesFollowTheLanguageAndFallBackToEnglish) {
  // Has a "many" branch so that a language using that category can be told apart; a category
  // without a branch falls to the default, "other".
  const std::string_view fuente = "m = { $n ->\n    [one] one\n    [many] many\n   *[other] other\n}\n";
  struct Caso {
    std::string_view locale;
    double n;
    std::string_view forma;
  };
  // Spanish puts 1000000 in "many", which English doesn't have. For "xx", an unknown language, 1
  // gives "one", which shows that the English rules were applied.
  for (const Caso& c : std::initializer_list<Caso>{
           {"en-US", 1, "one"}, {"en-US", 0, "other"}, {"es-PE", 1, "one"}, {"es-PE", 1000000, "many"},
           {"qu-PE", 1, "one"},  // no CLDR rules of its own: English, not root's "other"
           {"qu-PE", 2, "other"}, {"xx", 1, "one"}, {"ja", 1, "other"},  // "other" is ja's own rule
       }) {
    EXPECT_EQ(formatear(fuente, c.locale, {{"n", c.n}}).texto, c.forma) << c.locale << " " << c.n;
  }
}

// A double holding a whole number prints without a decimal point, and 1234567 gets no thousands
// separators.
TEST(Resolutor, NumbersPrintWithoutTrailingFraction) {
  struct Caso {
    double n;
    std::string_view texto;
  };
  for (const Caso& c : std::initializer_list<Caso>{{1, "1"}, {0, "0"}, {-12, "-12"}, {1234567, "1234567"}, {2.5, "2.5"}})
    EXPECT_EQ(formatear("m = { $n }", "en-US", {{"n", c.n}}).texto, c.texto);
}

TEST(Resolutor, ExpansionIsBounded) {
  // Each level doubles the work: without the bound this would expand 2^30 placeables.
  std::string fuente = "l0 = x\n";
  // Level k refers twice to level k - 1: l1 gives "xx", l2 four x's, and l30 would give 2^30.
  for (int k = 1; k <= 30; ++k) {
    std::string previo = "l";
    previo += std::to_string(k - 1);
    fuente.append("l").append(std::to_string(k)).append(" = { ").append(previo).append(" }{ ").append(previo).append(" }\n");
  }
  fuente += "m = { l30 }\n";
  const Formato f = formatear(fuente);
  // Going over the limit replaces the whole result, not just the innermost part, and is reported
  // once rather than at each of the levels being unwound.
  EXPECT_EQ(f.texto, "{???}");
  EXPECT_EQ(f.errores.size(), 1u);
}

// agregar returns one error for each definition it refuses. Without overriding, the second source
// loses "m" and "-t", hence 2, but its new "n" is still added. With overriding, the third source
// replaces "n" and nothing is refused.
TEST(Bundle, AddingWithoutOverridingKeepsTheFirstDefinition) {
  Bundle b("en-US");
  EXPECT_TRUE(b.agregar(analizar("m = one\n-t = T\n"), false).empty());
  EXPECT_EQ(b.agregar(analizar("m = two\n-t = U\nn = new\n"), false).size(), 2u);
  EXPECT_TRUE(b.agregar(analizar("n = newer\n"), true).empty());
  std::vector<std::string> errores;
  EXPECT_EQ(b.formatear(*b.mensaje("m")->valor, {}, errores), "one");
  EXPECT_EQ(b.formatear(*b.mensaje("n")->valor, {}, errores), "newer");
  EXPECT_TRUE(errores.empty());
}

}  // namespace
}  // namespace lokia_localize::fluent
