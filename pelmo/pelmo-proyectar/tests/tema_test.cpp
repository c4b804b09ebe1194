/*
 * Checks the stylesheet that `css` makes from a resolved theme: one line with a `:root` rule of
 * custom properties, then the fixed text embedded in the program. A helper resolves the "store"
 * base and swaps its background, so the colour cases differ in a single value. One test reads just
 * the first line to see which colour scheme a background gives, and another compares the whole
 * sheet. The last one looks at the embedded client files themselves.
 */
#include "pelmo_proyectar/tema.hpp"

#include <gtest/gtest.h>

#include "pelmo_proyectar/cliente.hpp"

namespace pelmo_proyectar::tema {
namespace {

// The background is replaced after resolving, so values such as "red" or "" reach `css` without
// passing through the resolver.
pelmo_core::tema::Resuelto resuelto(std::string fondo) {
  auto r = pelmo_core::tema::resolver(pelmo_core::tema::Tema{.base = "store"});
  r->colores["background"] = std::move(fondo);
  return *r;
}

TEST(TemaCss, ColourSchemeThreshold) {
  struct Caso {
    std::string fondo;
    std::string_view esquema;
  };
  // The two greys fix the limit: 7f (127) is dark and 80 (128) is light. Pure red is dark, so one
  // full channel is not enough for light. Anything but "#" and six digits falls back to light,
  // even "#000".
  for (const Caso& c : std::initializer_list<Caso>{{"#000000", "dark"},
                                                   {"#7f7f7f", "dark"},
                                                   {"#808080", "light"},
                                                   {"#ffffff", "light"},
                                                   {"#ff0000", "dark"},
                                                   {"red", "light"},
                                                   {"#000", "light"},
                                                   {"", "light"}}) {
    const std::string css_ = css(resuelto(c.fondo));
    const std::string regla = css_.substr(0, css_.find('\n'));
    EXPECT_TRUE(regla.ends_with(";color-scheme:" + std::string(c.esquema) + "}")) << c.fondo << ": " << regla;
  }
}

TEST(TemaCss, TokenRuleThenFixedText) {
  pelmo_core::tema::Resuelto r = resuelto("#fbfaf7");
  r.logo_height = 48;
  const std::string texto = css(r);
  // Values come from the resolved theme, so a new palette for the base does not break the test;
  // the names and order of the properties are what it fixes.
  const std::string esperado = ":root{--pt-fondo:#fbfaf7;--pt-superficie:" + r.colores["surface"] +
                               ";--pt-texto:" + r.colores["text"] + ";--pt-acento:" + r.colores["accent"] +
                               ";--pt-acento2:" + r.colores["accent2"] + ";--pt-sobre-acento:" + r.sobre_acento +
                               ";--pt-titulos:" + std::string(r.titulos) + ";--pt-cuerpo:" + std::string(r.cuerpo) +
                               ";--pt-radio:" + std::string(r.radio) + ";--pt-espacio:" + std::string(r.espacio) +
                               ";--pt-hueco:" + std::string(r.hueco) + ";--pt-alto-logo:48px;color-scheme:light}\n" +
                               std::string(cliente::tema_css());
  EXPECT_EQ(texto, esperado);
  // The same theme must give the same bytes, because the file's name carries their hash.
  EXPECT_EQ(css(r), texto);
  // This line of the fixed text makes the blocks follow the theme's accent.
  EXPECT_NE(texto.find("--pb-acento:var(--pt-acento)"), std::string::npos);
}

TEST(Cliente, EveryFileIsEmbedded) {
  // The floor of 500 bytes catches a file embedded empty or cut short without tying the test to
  // its contents.
  for (std::string_view t : {cliente::bloques_css(), cliente::tema_css(), cliente::forms_js(), cliente::tienda_js(),
                             cliente::cuentas_js(), cliente::boletin_js()})
    EXPECT_GT(t.size(), 500u);
  EXPECT_NE(cliente::bloques_css().find(".pb-bloques{--pb-ancho:72rem"), std::string_view::npos);
}

}  // namespace
}  // namespace pelmo_proyectar::tema
