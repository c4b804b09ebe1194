/*
 * Checks messages made of a catalog id and named arguments, and the defects that carry them to a
 * reader. A message is built by chained calls to con, and its text appears only when a locale is
 * asked for; an argument may itself be a message, rendered in the same locale. A defect adds
 * severity, file and field, and also keeps a Spanish text of its own.
 */
#include <gtest/gtest.h>

#include <lokia_localize/localize.hpp>
#include <sstream>

#include "pelmo_core/mensaje.hpp"

namespace pelmo_core {
namespace {

TEST(Mensaje, BuildsArgumentsInOrderAndCopiesDeeply) {
  Mensaje m = Mensaje("pelmo-def-url-taken").con("url", "/a/").con("other", Mensaje::crudo("x"));
  ASSERT_EQ(m.args().size(), 2u);
  EXPECT_STREQ(m.args()[0].first, "url");
  EXPECT_EQ(*m.arg("url"), "/a/");
  ASSERT_NE(m.args()[1].second.mensaje(), nullptr);
  Mensaje copia = m;
  EXPECT_EQ(copia, m);
  // The copy owns its nested message: equal content at a different address. A shared one would tie
  // the two messages together.
  EXPECT_NE(copia.args()[1].second.mensaje(), m.args()[1].second.mensaje());
  // Raw text given as a nested message is not equal to the same text given as a plain argument.
  EXPECT_FALSE(copia == Mensaje("pelmo-def-url-taken").con("url", "/a/").con("other", "x"));
}

TEST(Mensaje, RendersThroughTheCatalogInEachLocale) {
  Mensaje tipo = Mensaje("pelmo-def-type-undeclared").con("type", "nota");
  EXPECT_EQ(tipo.en("en-US"), "the type “nota” is not declared in pelmo.toml");
  EXPECT_EQ(tipo.en("es"), "el tipo «nota» no está declarado en pelmo.toml");
  EXPECT_EQ(Mensaje("pelmo-def-no-language").en("en-US"), "at least one language is needed");
  // An id the catalog does not know comes out as itself, so the reader still sees something to
  // look up.
  EXPECT_EQ(Mensaje("pelmo-def-no-such-thing").en("en-US"), "pelmo-def-no-such-thing");
  // The later of two values of one name wins; digits stay text.
  EXPECT_EQ(Mensaje("pelmo-def-heavy-media").con("mb", "1").con("mb", "0020").en("en-US"), "weighs 0020 MB");
}

// Braces and dollar signs would be syntax in a catalog text; here they must come out unchanged in
// each locale.
TEST(Mensaje, RawTextIsNeverInterpreted) {
  Mensaje crudo = Mensaje::crudo("{ $x } costs $5 {");
  for (const char* locale : {"en-US", "es-PE", "qu-PE"}) EXPECT_EQ(crudo.en(locale), "{ $x } costs $5 {") << locale;
}

TEST(Mensaje, NestedMessagesRenderInnermostFirstInOneLocale) {
  Mensaje m = Mensaje("pelmo-def-raw").con("text", Mensaje("pelmo-def-raw").con("text", Mensaje("pelmo-def-not-of-kind").con("kind", "Numero")));
  EXPECT_EQ(m.en("en-US"), "not of kind Numero");
  EXPECT_EQ(m.en("qu-PE"), "manam Numero layachu");
}

TEST(Defecto, OneLineTextInTheReadersLocale) {
  // The current locale outlives this test, so it is saved here and put back at the last line.
  const std::string previo = lokia_localize::current_locale();
  ASSERT_TRUE(lokia_localize::set_locale("en-US").ok());
  Defecto sin_idioma = Defecto::error("pelmo.toml", "languages", Mensaje("pelmo-def-no-language"));
  Defecto tipo = Defecto::aviso("content/post/hola.md", std::nullopt,
                                Mensaje("pelmo-def-type-undeclared").con("type", "nota"));
  // The field stands in brackets after the file; a defect without one, like the warning below,
  // goes straight from the file to the colon.
  EXPECT_EQ(sin_idioma.renglon("en-US"), "error: pelmo.toml [languages]: at least one language is needed");
  EXPECT_EQ(tipo.renglon("es-PE"), "aviso: content/post/hola.md: el tipo «nota» no está declarado en pelmo.toml");
  // Only the severity word is compared: "willakuy: " is exactly ten bytes.
  EXPECT_EQ(tipo.renglon("qu-PE").substr(0, 10), "willakuy: ");
  // Built while the program runs in en-US: texto_es stays Spanish, the display too.
  EXPECT_EQ(tipo.texto_es, "el tipo «nota» no está declarado en pelmo.toml");
  std::ostringstream os;
  os << tipo;
  EXPECT_EQ(os.str(), tipo.renglon("es"));
  EXPECT_EQ(tipo.texto("qu-PE"), "«nota» layaqa manam pelmo.toml ukhupi willasqachu");
  // Without a message, the stored text in every locale.
  Defecto solo_texto = tipo;
  // Done on a copy. With its message gone, the defect has just the stored Spanish text left, even
  // for en-US.
  solo_texto.mensaje.reset();
  EXPECT_EQ(solo_texto.texto("en-US"), tipo.texto_es);
  ASSERT_TRUE(lokia_localize::set_locale(previo).ok());
}

}  // namespace
}  // namespace pelmo_core
