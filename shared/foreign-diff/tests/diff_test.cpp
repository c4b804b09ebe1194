#include "foreign_diff/diff.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/prueba.hpp"

namespace foreign_diff {
namespace {

std::vector<std::string_view> partir(std::string_view letras) {
  std::vector<std::string_view> r;
  for (std::size_t i = 0; i < letras.size(); ++i) r.push_back(letras.substr(i, 1));
  return r;
}

// Applies the script to the old lines; it must give the new ones, and cover both in order.
std::vector<std::string_view> aplicar(const std::vector<Operacion>& ops, const std::vector<std::string_view>& a,
                                      const std::vector<std::string_view>& b) {
  std::vector<std::string_view> r;
  std::size_t i = 0, j = 0;
  for (const Operacion& op : ops) {
    EXPECT_EQ(op.viejo, i);
    EXPECT_EQ(op.nuevo, j);
    if (op.clase == Clase::Igual) {
      EXPECT_EQ(op.largo_viejo, op.largo_nuevo);
      for (std::size_t k = 0; k < op.largo_viejo; ++k) EXPECT_EQ(a[i + k], b[j + k]);
    }
    for (std::size_t k = 0; k < op.largo_nuevo; ++k) r.push_back(b[j + k]);
    i += op.largo_viejo;
    j += op.largo_nuevo;
  }
  EXPECT_EQ(i, a.size());
  EXPECT_EQ(j, b.size());
  return r;
}

std::size_t cambios(const std::vector<Operacion>& ops) {
  std::size_t n = 0;
  for (const Operacion& op : ops)
    if (op.clase != Clase::Igual) n += op.largo_viejo + op.largo_nuevo;
  return n;
}

TEST(Comparar, ScriptsOfSmallCases) {
  using C = Clase;
  struct Caso {
    std::string_view a, b;
    std::vector<Operacion> ops;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"", "", {}},
           {"abc", "abc", {{C::Igual, 0, 3, 0, 3}}},
           {"", "ab", {{C::Insertada, 0, 0, 0, 2}}},
           {"ab", "", {{C::Quitada, 0, 2, 0, 0}}},
           {"abc", "axc", {{C::Igual, 0, 1, 0, 1}, {C::Reemplazada, 1, 1, 1, 1}, {C::Igual, 2, 1, 2, 1}}},
           {"abc", "ac", {{C::Igual, 0, 1, 0, 1}, {C::Quitada, 1, 1, 1, 0}, {C::Igual, 2, 1, 1, 1}}},
           {"ac", "abc", {{C::Igual, 0, 1, 0, 1}, {C::Insertada, 1, 0, 1, 1}, {C::Igual, 1, 1, 2, 1}}},
           // A removed repeated line is slid to the last place it can take, and an insertion
           // next to a removal becomes one replacement rather than two changes.
           {"aaab", "aab", {{C::Igual, 0, 2, 0, 2}, {C::Quitada, 2, 1, 2, 0}, {C::Igual, 3, 1, 2, 1}}},
           {"xay", "xbby", {{C::Igual, 0, 1, 0, 1}, {C::Reemplazada, 1, 1, 1, 2}, {C::Igual, 2, 1, 3, 1}}},
       }) {
    const auto a = partir(c.a), b = partir(c.b);
    EXPECT_EQ(comparar(a, b), c.ops) << c.a << " -> " << c.b;
  }
}

TEST(Comparar, GathersChangesSplitByEqualNeighbours) {
  // "b" removed between two "b"s could be reported anywhere in the run; wherever it lands,
  // a change next to it must join it instead of leaving two hunks.
  const auto a = partir("abbbcd"), b = partir("abbd");
  const auto ops = comparar(a, b);
  ASSERT_EQ(ops.size(), 3u) << "changes did not gather";
  EXPECT_EQ(ops[1].clase, Clase::Quitada);
  EXPECT_EQ(ops[1].largo_viejo, 2u);
}

// Random files against GNU diff --minimal: the script must rebuild the new file and be
// exactly as short.
TEST(Comparar, AsShortAsGnuDiffMinimal) {
  base::prueba::CarpetaTemporal tmp;
  std::mt19937 rng(20261213);
  for (int ronda = 0; ronda < 25; ++ronda) {
    const int alfabeto = 2 + ronda % 7;
    std::uniform_int_distribution<int> linea(0, alfabeto - 1), largo(0, 120), editar(0, 9);
    std::string ta, tb;
    const int n = largo(rng);
    for (int i = 0; i < n; ++i) {
      const std::string l = "l" + std::to_string(linea(rng)) + "\n";
      ta += l;
      const int e = editar(rng);
      if (e == 0) continue;                                             // removed
      if (e == 1) tb += "n" + std::to_string(linea(rng)) + "\n";       // replaced
      if (e == 2) tb += "l" + std::to_string(linea(rng)) + "\n";       // inserted before
      if (e != 1) tb += l;
    }
    const auto a = lineas(ta), b = lineas(tb);
    const auto ops = comparar(a, b);
    EXPECT_EQ(aplicar(ops, a, b), b);
    for (std::size_t k = 1; k < ops.size(); ++k)
      EXPECT_FALSE(ops[k].clase != Clase::Igual && ops[k - 1].clase != Clase::Igual) << "two changes side by side";
    tmp.escribir("a", ta);
    tmp.escribir("b", tb);
    const auto gnu = base::prueba::ejecutar("diff --minimal " + (tmp / "a").string() + " " + (tmp / "b").string() +
                                            " | grep -c '^[<>]'");
    ASSERT_NE(gnu.codigo, -1);
    EXPECT_EQ(cambios(ops), std::stoul(gnu.salida)) << "round " << ronda;
  }
}

TEST(Lineas, KeepTheirLineFeeds) {
  EXPECT_EQ(lineas(""), std::vector<std::string_view>{});
  EXPECT_EQ(lineas("a\n\nb"), (std::vector<std::string_view>{"a\n", "\n", "b"}));
  EXPECT_EQ(lineas("a\n"), (std::vector<std::string_view>{"a\n"}));
}

}  // namespace
}  // namespace foreign_diff
