// The byte checks every response field passes before it goes out, and the text check of values.
#include "keldo_red/mensaje.hpp"

#include <gtest/gtest.h>

#include <string>

namespace keldo_red::servir {
namespace {

// Each byte value at each place of short texts and of texts long enough to cross whole words and
// a tail: the check takes exactly the bytes `bien` takes.
template <typename Chequeo, typename Bien>
void cada_byte_en_cada_lugar(Chequeo chequeo, Bien bien) {
  for (int b = 0; b < 256; ++b) {
    for (const std::size_t largo : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 21u}) {
      for (std::size_t donde = 0; donde < largo; ++donde) {
        std::string v(largo, 'a');
        v[donde] = static_cast<char>(b);
        ASSERT_EQ(chequeo(v), bien(b)) << "byte " << b << " at " << donde << " of " << largo;
      }
    }
  }
}

TEST(ValorValido, EveryByteAtEveryPlace) {
  cada_byte_en_cada_lugar([](const std::string& v) { return valor_valido(v); },
                          [](int b) { return b == '\t' || (b >= 0x20 && b != 0x7F); });
  EXPECT_TRUE(valor_valido(""));
  EXPECT_TRUE(valor_valido("\t\t\t\t\t\t\t\t\xff\x80"));
}

TEST(Legible, EveryByteAtEveryPlace) {
  cada_byte_en_cada_lugar([](const std::string& v) { return legible(v); },
                          [](int b) { return b == '\t' || (b >= 0x20 && b <= 0x7E); });
  EXPECT_TRUE(legible(""));
  EXPECT_TRUE(legible("\t\t\t\t\t\t\t\t ~"));
}

TEST(NombreValido, TokenBytesOnly) {
  const std::string signos = "!#$%&'*+-.^_`|~";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool bien = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      signos.find(c) != std::string::npos;
    for (const std::size_t largo : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 21u}) {
      for (std::size_t donde = 0; donde < largo; ++donde) {
        std::string n(largo, 'x');
        n[donde] = c;
        ASSERT_EQ(nombre_valido(n), bien) << "byte " << b << " at " << donde << " of " << largo;
      }
    }
  }
  EXPECT_TRUE(nombre_valido("Content-Type"));
  EXPECT_TRUE(nombre_valido("X-A_b.c~d|e`f^g!h#i$j%k&l'm*n+o"));
  EXPECT_FALSE(nombre_valido(""));
}

// Every pair of bytes, at the start and at the end of a name: equal exactly when their ASCII
// lower cases are, so that no byte outside the letters folds onto another.
TEST(IgualSinCaso, AsciiLettersFoldAndNothingElse) {
  const auto baja = [](int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      for (const bool al_final : {false, true}) {
        std::string a = "content-type", b = "Content-Type";
        a[al_final ? a.size() - 1 : 0] = static_cast<char>(x);
        b[al_final ? b.size() - 1 : 0] = static_cast<char>(y);
        ASSERT_EQ(igual_sin_caso(a, b), baja(x) == baja(y)) << x << " " << y << (al_final ? " at the end" : "");
      }
    }
  }
  EXPECT_FALSE(igual_sin_caso("host", "hos"));
  EXPECT_TRUE(igual_sin_caso("", ""));
}

// Each byte at each place among upper-case letters, across every length the word steps treat
// apart: exactly 'A' to 'Z' are lowered, every other byte, those from 0x80 on too, stays.
TEST(AMinusculas, LowersAsciiLettersAlone) {
  for (int b = 0; b < 256; ++b) {
    for (std::size_t largo = 1; largo <= 21; ++largo) {
      for (std::size_t donde = 0; donde < largo; ++donde) {
        std::string n(largo, 'Q'), esperado(largo, 'q');
        n[donde] = static_cast<char>(b);
        esperado[donde] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
        a_minusculas(n);
        ASSERT_EQ(n, esperado) << "byte " << b << " at " << donde << " of " << largo;
      }
    }
  }
  std::string vacio;
  a_minusculas(vacio);
  EXPECT_EQ(vacio, "");
}

}  // namespace
}  // namespace keldo_red::servir
