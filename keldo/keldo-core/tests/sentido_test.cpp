/*
 * Pins down the byte layout of the semantic index and the way page text is cut into overlapping
 * chunks for it. The index tests fill documents, chunks and vectors by hand and compare the
 * encoded bytes, so any layout change shows up here. The chunking tests compare whole strings,
 * title prefix included.
 */
#include "keldo_core/sentido.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

using namespace keldo_core::sentido;

// Both bounds are inclusive, so palabras(91, 121) gives 31 words and matches a window in the table
// directly.
std::string palabras(int desde, int hasta) {
  std::string t;
  for (int i = desde; i <= hasta; ++i) t += (t.empty() ? "p" : " p") + std::to_string(i);
  return t;
}

TEST(IndiceSentido, EncodesTheExampleFile) {
  auto i = IndiceSentido::nuevo("es", {"m", 2, std::nullopt});
  i.documentos.push_back({"/a/", "T", ""});
  i.trozos.push_back({0, "T: uno dos"});
  i.vectores.push_back({1.0f, 0.5f});
  // Strings and lists carry a length or count first: 0x0A precedes the ten bytes of "T: uno dos".
  // Floats are little-endian, so 1.0 ends in 0x80, 0x3F.
  const base::Bytes esperado = {0x01, 0x02, 0x65, 0x73, 0x01, 0x6D, 0x02, 0x00, 0x01, 0x03, 0x2F, 0x61, 0x2F,
                                0x01, 0x54, 0x00, 0x01, 0x00, 0x0A, 0x54, 0x3A, 0x20, 0x75, 0x6E, 0x6F, 0x20,
                                0x64, 0x6F, 0x73, 0x01, 0x02, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x3F};
  EXPECT_EQ(i.codificar(), esperado);
  EXPECT_EQ(ruta_sentido("es"), "/pelmo-search/es.vec");
}

TEST(IndiceSentido, DigestAndOddFloatsGoBitForBit) {
  std::array<uint8_t, 32> d{};
  d[0] = 0x1a;
  auto i = IndiceSentido::nuevo("x", {"m", 2, d});
  const float nan = std::bit_cast<float>(0x7fc12345u);
  i.vectores.push_back({-0.0f, nan});
  const auto b = i.codificar();
  // version, "x", "m", dimension, then 0x01 and the 32 digest bytes.
  ASSERT_GE(b.size(), 7u + 33u);
  EXPECT_EQ(b[6], 0x01);
  EXPECT_EQ(b[7], 0x1a);
  // Bytes are compared because NaN never equals itself and -0.0 equals 0.0.
  const base::Bytes cola = {0x01, 0x02, 0x00, 0x00, 0x00, 0x80, 0x45, 0x23, 0xc1, 0x7f};
  EXPECT_EQ(base::Bytes(b.end() - 10, b.end()), cola);
}

TEST(Trocear, WindowsOf120WordsEvery90) {
  struct Caso {
    int n;
    std::vector<std::pair<int, int>> ventanas;
  };
  // Cutting stops once a window reaches the last word: 210 words end with 91 to 210, and word 211
  // opens a third window at 181.
  for (const Caso& c : std::vector<Caso>{{1, {{1, 1}}},
                                         {120, {{1, 120}}},
                                         {121, {{1, 120}, {91, 121}}},
                                         {210, {{1, 120}, {91, 210}}},
                                         {211, {{1, 120}, {91, 210}, {181, 211}}}}) {
    std::vector<std::string> esperado;
    for (auto [a, b] : c.ventanas) esperado.push_back("T: " + palabras(a, b));
    EXPECT_EQ(trocear(" T ", palabras(1, c.n)), esperado) << c.n;
  }
}

TEST(Trocear, TitlesAndWhitespace) {
  EXPECT_EQ(trocear("  Hola  ", ""), std::vector<std::string>{"Hola"});
  EXPECT_EQ(trocear("  Hola  ", " \t\n "), std::vector<std::string>{"Hola"});
  EXPECT_TRUE(trocear("", "  ").empty());
  // An empty title still leaves its separator.
  EXPECT_EQ(trocear("", "uno"), std::vector<std::string>{": uno"});
  EXPECT_EQ(trocear("T", "uno\tdos\ntres\u00a0cuatro\u3000Año!"), std::vector<std::string>{"T: uno dos tres cuatro Año!"});
}

}  // namespace
