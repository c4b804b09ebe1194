// The shared helpers: slugs, word counts, fingerprints, value conversion, the drafts filter.
#include "pelmo_proyectar/ayudas.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "pelmo_proyectar/integradas.hpp"

namespace {

using namespace pelmo_proyectar;
namespace modelo = pelmo_core::modelo;

// A letter with no plain equivalent here turns into a separator, and separators are collapsed and
// trimmed at both ends. "ÃO" loses its first letter that way and gives "o", while "Ñandú" is
// folded to "nandu". A text with nothing usable gives an empty slug, so a caller has to be ready
// for one.
TEST(Ayudas, SlugDeEtiqueta) {
  const std::pair<const char*, const char*> casos[] = {
      {"Ñandú", "nandu"}, {"--a--b--", "a-b"}, {"ÃO", "o"}, {"Café con Leche", "cafe-con-leche"},
      {"¿Qué?", "que"},   {"R&D", "r-d"},      {"日本語", ""},  {"ÉCOLE 2024", "ecole-2024"},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(slug_etiqueta(entrada), esperado) << entrada;
}

// A tag has to split words, or "uno" and "dos" in neighbouring paragraphs would count as one. A
// "<" that is never closed does not swallow what follows: "a <b" is still two words.
TEST(Ayudas, PalabrasCuentaEtiquetasComoEspacios) {
  EXPECT_EQ(palabras("<p>uno</p><p>dos</p>"), 2u);
  EXPECT_EQ(palabras("a <b"), 2u);
  EXPECT_EQ(palabras(""), 0u);
  // The literal is cut after \xA0 because a hex escape takes every hex digit that follows, and the
  // "d" of "dos" is one.
  EXPECT_EQ(palabras("uno\xC2\xA0" "dos\xE3\x80\x80tres"), 3u);  // no-break and ideographic spaces
}

// Ten lower-case hex digits come out even for empty input, whatever the 8 in the name suggests.
TEST(Ayudas, Hash8TieneDiezCifras) {
  for (std::string_view s : {"", "x", "hola mundo"}) {
    const auto h = hash8(base::vista(s));
    EXPECT_EQ(h.size(), 10u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

// Numbers become text: a whole double loses its decimals, 1e21 is written out without an exponent,
// and NaN and infinities have fixed spellings.
TEST(Ayudas, ValoresDeCabecera) {
  const std::pair<modelo::Valor, std::string> casos[] = {
      {modelo::Valor(2.0), "2"},       {modelo::Valor(0.5), "0.5"},
      {modelo::Valor(1e21), "1000000000000000000000"},
      {modelo::Valor(std::nan("")), "NaN"}, {modelo::Valor(-INFINITY), "-inf"},
      {modelo::Valor(std::int64_t{-7}), "-7"}, {modelo::Valor("texto"), "texto"},
  };
  for (const auto& [v, texto] : casos) EXPECT_EQ(*valor(v).como_texto(), texto);
  // The keys go in as "b" then "a", and the converted map must start at "a". The boolean stays a
  // boolean instead of turning into text.
  modelo::Tabla t;
  t["b"] = modelo::Valor(true);
  t["a"] = modelo::Valor(modelo::Lista{modelo::Valor(std::int64_t{1})});
  const auto m = valor(modelo::Valor(t));
  ASSERT_TRUE(m.como_mapa());
  EXPECT_EQ(m.como_mapa()->begin()->first, "a");
  EXPECT_EQ(*m.como_mapa()->buscar("b")->como_bool(), true);
}

TEST(Ayudas, FiltroDeBorradoresPorIdentificador) {
  using pelmo_core::Defecto;
  using pelmo_core::Mensaje;
  // Error and warning both pass, so the severity plays no part in the decision.
  EXPECT_TRUE(es_defecto_de_publicacion(Defecto::error("x", std::nullopt,
                                                       Mensaje("pelmo-def-missing-required-lang").con("lang", "en"))));
  EXPECT_TRUE(es_defecto_de_publicacion(Defecto::aviso("x", std::nullopt, Mensaje("pelmo-def-unreviewed").con("lang", "en"))));
  // A text that merely reads like one is not one of them.
  EXPECT_FALSE(es_defecto_de_publicacion(Defecto::error("x", std::nullopt, Mensaje::crudo("publicada sin nada"))));
}

TEST(Ayudas, TextosDeFormularios) {
  // The %page% and %site% marks must come out unreplaced.
  EXPECT_EQ(textos_formularios("en"),
            "{\"mail\":{\"body\":\"A message came in from %page% on %site%:\",\"subject\":\"New message from "
            "%site%\"},\"version\":1}");
}

TEST(Ayudas, PlantillasIntegradasConSuTamano) {
  // The sizes are in bytes, so an edit to a template has to update its number here.
  EXPECT_EQ(integradas::CABECERA.size(), 1121u);
  EXPECT_EQ(integradas::PIE.size(), 90u);
  EXPECT_EQ(integradas::ENTRADA.size(), 676u);
  EXPECT_EQ(integradas::LISTADO.size(), 593u);
  EXPECT_EQ(integradas::CARRITO.size(), 293u);
  EXPECT_EQ(integradas::BOLETIN.size(), 534u);
  EXPECT_EQ(integradas::envolver(integradas::ENVOLTURA_TEMA, "X"), "{{> pelmo-cabecera}}X{{> pelmo-pie}}");
}

}  // namespace

namespace {

// A result of "less" places the first argument earlier in the list, hence 5 against 3 gives less.
TEST(Ayudas, OrdenFechado) {
  using pelmo_proyectar::orden_de_instantes;
  EXPECT_EQ(orden_de_instantes(5, 3), std::strong_ordering::less);  // newest first
  EXPECT_EQ(orden_de_instantes(std::nullopt, 3), std::strong_ordering::greater);  // undated last
  EXPECT_EQ(orden_de_instantes(std::nullopt, std::nullopt), std::strong_ordering::equal);
}

}  // namespace
