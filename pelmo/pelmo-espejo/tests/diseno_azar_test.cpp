// Random texts (fixed seeds, bounded counts) through the colour and family tokenizers and the
// service address finder, also in the ASan/UBSan build: every token lies in bounds, in order,
// and tokens of one CSS text never overlap; a rewriter that replaces nothing changes nothing.
#include <gtest/gtest.h>

#include <random>

#include "pelmo_espejo/paleta.hpp"
#include "pelmo_espejo/tipografia.hpp"

namespace pelmo_espejo {
namespace {

// clang-format off
constexpr std::string_view kPiezas[] = {
    "#", "#fff", "#F00a", "#abcdef12", "#ff0000", "rgb(", "RGBA(", "rgb(255 0 0 / 50%)", ")", ",", "/", "%", "50%",
    "12.5", "-", "e9", "font-family", "FONT-FAMILY", ":", ";", "{", "}", "'", "\"", "--x-font", "--a-font-family",
    "@font-face", "h1", "(", "!", " ", "\n", "\t", "<style>", "</style>", "<STYLE x>", "style=\"", "style='", "<p ",
    "<h2 ", ">", "<", "fonts.googleapis.com", "fonts.gstatic.com", "https://", "http:", "//", "=", "&amp;", "&#038;",
    "?family=", "|", "Lato", "Open Sans", "serif", "é", "\xff", "\xc3", "\xe2\x80\xa8", "\xc2\xa0", "0", "9", "a",
    "*/", "/*", "<link rel=preconnect href=", "</head>"};
// clang-format on

std::string al_azar(std::mt19937& g) {
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, 80)(g);
  for (int i = 0; i < n; ++i) {
    if (g() % 6 == 0)
      s += static_cast<char>(g() % 256);
    else
      s += kPiezas[g() % std::size(kPiezas)];
  }
  return s;
}

enum class Orden { Ninguno, Creciente, SinSolapes };

template <class T>
void en_orden(const std::vector<T>& v, std::size_t largo, Orden orden, const std::string& texto) {
  std::size_t fin = 0, inicio = 0;
  for (const T& k : v) {
    ASSERT_LE(k.inicio, k.fin) << texto;
    ASSERT_LE(k.fin, largo) << texto;
    if (orden != Orden::Ninguno) {
      ASSERT_GE(k.inicio, inicio) << texto;
    }
    if (orden == Orden::SinSolapes) {
      ASSERT_GE(k.inicio, fin) << texto;
    }
    inicio = k.inicio;
    fin = k.fin;
  }
}

TEST(DisenoAzar, TokenizersStayInBoundsInOrderAndApart) {
  std::mt19937 g(20261214);
  for (int k = 0; k < 4000; ++k) {
    const std::string s = al_azar(g);
    en_orden(paleta::tokens(s), s.size(), Orden::SinSolapes, s);
    en_orden(tipografia::tokens(s, std::nullopt), s.size(), Orden::SinSolapes, s);
    // A page's stretches may overlap (a "style=" inside a style element), and so may the
    // tokens of neighbouring stretches; the rewriters skip what starts before their last end.
    en_orden(paleta::tokens_de("/x.html", s), s.size(), Orden::Ninguno, s);
    en_orden(tipografia::tokens_de("/x.html", s), s.size(), Orden::Ninguno, s);
    // Address stretches may overlap ("(host/a)host/b": the second walks back to the "("); the
    // rewriters skip such a stretch.
    en_orden(tipografia::urls_google(s), s.size(), Orden::Creciente, s);
    for (const auto& t : paleta::tramos_css(s)) ASSERT_LE(t.second, s.size());
    if (HasFailure()) return;
  }
}

TEST(DisenoAzar, RewritersKeepEverythingOutsideTheirTokens) {
  std::mt19937 g(45);
  for (int k = 0; k < 3000; ++k) {
    const std::string s = al_azar(g);
    for (const char* ruta : {"/x.css", "/x.html"}) {
      // Nothing replaced, nothing changed.
      const auto [a, n] = paleta::reemplazar(ruta, s, {255, 0, 0}, {0, 0, 255});
      EXPECT_LE(n, paleta::tokens_de(ruta, s).size());
      if (n == 0) {
        EXPECT_EQ(a, s);
      }
      const auto [b, m] = tipografia::reemplazar(ruta, s, "lato", "Lato");
      if (m == 0) {
        EXPECT_EQ(b, s);
      }
    }
    const auto [c, quitados] = tipografia::sin_avisos_a_google(s);
    EXPECT_LE(c.size(), s.size());
    if (quitados == 0) {
      EXPECT_EQ(c, s);
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace pelmo_espejo
