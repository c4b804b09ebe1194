/*
 * Fixes the exact text `en_linea` gives for each kind of value and the document `documento` builds
 * from a table, including its refusal of invalid text. Both are compared character by character,
 * so even a change of spacing or key order fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ayuda.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo_core::modelo {
namespace {

// The inline form feeds recorded translation fingerprints: any change here makes every
// recorded translation read as stale, so these texts are frozen.
TEST(EnLinea, FrozenForms) {
  // Keys come out in byte order (`A`, `a b`, `b`), quoted when they hold a space. A whole double
  // keeps its ".0", which sets 1.0 apart from the integer 1. Fractions of a second are nanoseconds
  // without trailing zeros, so 999000000 gives .999 and 5 gives .000000005; offsets are minutes,
  // so -420 gives -07:00 and 0 gives Z.
  const std::pair<Valor, const char*> casos[] = {
      {"Hola", R"("Hola")"},
      {"", R"("")"},
      {"dice \"sí\"\\no", R"("dice \"sí\"\\no")"},
      {"a\tb\nc\rd\be\ff", R"("a\tb\nc\rd\be\ff")"},
      {std::string("x\x01y\x7f", 4), R"("x\u0001y\u007F")"},
      {"ñandú 🦙", R"("ñandú 🦙")"},
      {std::int64_t{0}, "0"},
      {std::int64_t{-42}, "-42"},
      {std::int64_t{9223372036854775807}, "9223372036854775807"},
      {1.0, "1.0"},
      {2.5, "2.5"},
      {-0.1, "-0.1"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
      {true, "true"},
      {false, "false"},
      {FechaHora{Fecha{2024, 2, 3}, std::nullopt, std::nullopt}, "2024-02-03"},
      {FechaHora{std::nullopt, Hora{7, 32, 0, 0}, std::nullopt}, "07:32:00"},
      {FechaHora{Fecha{1979, 5, 27}, Hora{7, 32, 0, 999000000}, std::nullopt}, "1979-05-27T07:32:00.999"},
      {FechaHora{Fecha{1979, 5, 27}, Hora{0, 32, 0, 0}, std::int16_t{0}}, "1979-05-27T00:32:00Z"},
      {FechaHora{Fecha{1979, 5, 27}, Hora{0, 32, 0, 5}, std::int16_t{-420}}, "1979-05-27T00:32:00.000000005-07:00"},
      {Lista{}, "[]"},
      {Lista{"a", std::int64_t{1}, Lista{true}}, R"(["a", 1, [true]])"},
      {Tabla{}, "{}"},
      {Tabla{{"b", std::int64_t{2}}, {"a b", "x"}, {"A", Tabla{{"c", false}}}}, R"({ A = { c = false }, "a b" = "x", b = 2 })"},
      {Lista{Tabla{{"sku", "a-1"}}, Tabla{}}, R"([{ sku = "a-1" }, {}])"},
  };
  for (const auto& [valor, texto] : casos) EXPECT_EQ(en_linea(valor), texto);
}

TEST(Documento, PlainKeysFirstThenTablesAndArraysOfTables) {
  // In TOML a plain key written after a table header belongs to that table, so `zeta` has to
  // precede `alfa` despite its name.
  Tabla t{{"zeta", std::int64_t{1}},
          {"alfa", Tabla{{"x", "1"}, {"sub", Tabla{{"y", true}}}}},
          {"variants", Lista{Tabla{{"sku", "a"}}, Tabla{{"sku", "b"}, {"price", "1.50"}}}},
          {"tags", Lista{"a", "b"}},
          {"vacia", Lista{}},
          {"clave rara", "v"}};
  auto doc = documento(t);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*doc, prueba::leer(std::filesystem::path(FIXTURES_DIR) / "toml" / "documento.golden"));
}

TEST(Documento, RefusesTextThatIsNotUtf8) {
  // The byte 0xff never occurs in UTF-8. It sits inside a list here, and the error names the
  // top-level key that holds the list.
  auto doc = documento(Tabla{{"ok", "sí"}, {"title", Lista{std::string("\xff")}}});
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error(), "title");
}

}  // namespace
}  // namespace pelmo_core::modelo
