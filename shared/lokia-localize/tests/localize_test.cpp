// Locale choice, negotiation and lookups through the process-wide state. The texts
// compared here are the ones every version of the catalog must carry.
#include "lokia_localize/localize.hpp"

#include <gtest/gtest.h>

#include "entorno_prueba.hpp"

namespace lokia_localize {
namespace {

using Localizacion = EstadoLimpio;

// The variables rank LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and the first one that isn't empty
// decides. Only its first piece is negotiated: "fr:en" asks for "fr", finds no catalog and ends at
// the default "es-PE", without trying "en" or LANG. The encoding and the modifier don't count, so
// "qu_PE.UTF-8@euro" gives "qu-PE".
TEST_F(Localizacion, InitTakesTheFirstEntryOfTheEnvironment) {
  struct Caso {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string_view locale;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"fr:en", nullptr, nullptr, "en_US.UTF-8", "es-PE"},  // only fr is considered
           {nullptr, "", nullptr, "en_GB.UTF-8", "en-US"},
           {nullptr, nullptr, nullptr, "C", "es-PE"},
           {nullptr, nullptr, nullptr, "POSIX", "es-PE"},
           {nullptr, nullptr, nullptr, nullptr, "es-PE"},
           {nullptr, nullptr, "qu_PE.UTF-8@euro", nullptr, "qu-PE"},
           {nullptr, nullptr, "qu_PE@euro", nullptr, "qu-PE"},
           {"en_US:fr", "qu_PE.UTF-8", nullptr, nullptr, "en-US"},
           {":en", nullptr, nullptr, "en_US.UTF-8", "es-PE"},  // an empty first piece still counts
           {"", "qu_PE", nullptr, "en_US", "qu-PE"},           // an empty variable does not
           {nullptr, "EN_us", nullptr, nullptr, "es-PE"},      // case matters
           {nullptr, nullptr, nullptr, "\xff\xfe", "es-PE"},   // not UTF-8: skipped
       }) {
    // init has effect only once per state, so each row starts from a fresh one.
    detalle::reiniciar();
    const std::pair<const char*, const char*> variables[] = {
        {"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
    // A null in the table means unset and "" means set but empty. Unsetting also removes what the
    // previous row left behind.
    for (const auto& [nombre, valor] : variables) {
      if (valor)
        setenv(nombre, valor, 1);
      else
        unsetenv(nombre);
    }
    init();
    EXPECT_EQ(current_locale(), c.locale) << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-")
                                          << " " << (c.lc_messages ? c.lc_messages : "-") << " "
                                          << (c.lang ? c.lang : "-");
  }
}

// Only the language part has to agree, and a hyphen or an underscore may follow it: "es_AR" and
// "es-MX" both find "es-PE". Case is significant, so "EN-us" finds nothing.
TEST_F(Localizacion, BestMatchComparesLanguagesExactly) {
  struct Caso {
    std::string_view pedido;
    std::optional<std::string> hallado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"es-PE", "es-PE"}, {"es", "es-PE"}, {"es-MX", "es-PE"}, {"es_AR", "es-PE"}, {"en-GB", "en-US"},
           {"qu", "qu-PE"}, {"fr-FR", std::nullopt}, {"EN-us", std::nullopt}, {"", std::nullopt},
           {"C", std::nullopt}}) {
    EXPECT_EQ(best_match(c.pedido), c.hallado) << c.pedido;
    // elegir always has an answer: where best_match finds none, it gives the default "es-PE".
    EXPECT_EQ(elegir(c.pedido), c.hallado.value_or("es-PE")) << c.pedido;
  }
}

TEST_F(Localizacion, SetLocaleTakesOnlyKnownCodes) {
  // Starts from a locale other than the default, so that a failed call which reset the locale
  // would be noticed below.
  ASSERT_TRUE(set_locale("en-US"));
  // best_match would turn "es" into "es-PE", but set_locale wants the exact code of a catalog and
  // leaves the current locale alone when it refuses.
  const auto r = set_locale("es");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().caso, LocalizeError::Caso::UnknownLocale);
  EXPECT_EQ(mensaje(r.error()), "locale 'es' no está catalogado");
  EXPECT_EQ(current_locale(), "en-US");
  EXPECT_FALSE(set_locale("en_US"));  // no negotiation
  EXPECT_EQ(current_locale(), "en-US");
}

TEST_F(Localizacion, ErrorTexts) {
  using C = LocalizeError::Caso;
  // The unknown-locale text uses only the code; the other two cases put the detail after a colon.
  EXPECT_EQ(mensaje({C::UnknownLocale, "fr", {}}), "locale 'fr' no está catalogado");
  EXPECT_EQ(mensaje({C::CatalogSyntax, "es-PE", "línea 3: a; línea 9: b"}),
            "parseando catálogo de 'es-PE': línea 3: a; línea 9: b");
  EXPECT_EQ(mensaje({C::InvalidLocale, "x!", "mal"}), "identificador de locale inválido 'x!': mal");
}

TEST_F(Localizacion, PluralFormsOfTheErrorCount) {
  struct Caso {
    std::string_view locale;
    long long n;
    std::string_view texto;
  };
  // The category decides the word and the number is printed as given: 0 takes the plural in
  // Spanish and English, -1 takes the singular in English, and 1234 has no separator. Quechua uses
  // the same word for 1 and 2.
  for (const Caso& c : std::initializer_list<Caso>{
           {"es-PE", 1, "1 error"}, {"es-PE", 0, "0 errores"}, {"es-PE", 2, "2 errores"},
           {"es-PE", 1234, "1234 errores"}, {"en-US", 1, "1 error"}, {"en-US", 0, "0 errors"},
           {"en-US", 2, "2 errors"}, {"en-US", -1, "-1 error"}, {"qu-PE", 1, "1 pantasqa"},
           {"qu-PE", 2, "2 pantasqa"}}) {
    ASSERT_TRUE(set_locale(c.locale));
    EXPECT_EQ(t_n("pelmo-cli-errors", "n", c.n), c.texto) << c.locale << " " << c.n;
  }
  EXPECT_TRUE(avisos().empty());
}

TEST_F(Localizacion, MissingArgumentIsWrittenInBracesAndWarnedOnce) {
  ASSERT_TRUE(set_locale("en-US"));
  // The lookup still returns a usable text: the gap is written as {$s} and the problem goes to the
  // warning.
  EXPECT_EQ(t_args("pelmo-login-wait", {}), "Too many attempts: wait {$s} s");
  const auto a = avisos();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].mensaje, "errores formateando 'pelmo-login-wait' en locale 'en-US'");
  EXPECT_EQ(a[0].campo, "errors");
  EXPECT_EQ(a[0].errores.size(), 1u);
  EXPECT_EQ(t_args("pelmo-login-wait", {{"s", "30"}}), "Too many attempts: wait 30 s");
  // Still 1: the second call had its argument, so it formatted without errors and added no
  // warning.
  EXPECT_EQ(avisos().size(), 1u);
}

// An argument's text is neither escaped nor read again as Fluent: the {$x} inside it stays as
// typed, although no x exists. Both the current-locale and the explicit-locale lookups must behave
// so.
TEST_F(Localizacion, ArgumentsAreInsertedVerbatim) {
  ASSERT_TRUE(set_locale("en-US"));
  const std::vector<Argumento> args = {{"tree", "<b>&{$x}</b>"}, {"hash", "h"}, {"files", "3"}, {"blobs", "2"}};
  EXPECT_EQ(t_args("pelmo-cli-published", args), "published <b>&{$x}</b> h (3 files, 2 new blobs)");
  EXPECT_EQ(t_args_en("en", "pelmo-cli-published", args), "published <b>&{$x}</b> h (3 files, 2 new blobs)");
}

TEST_F(Localizacion, AnyNumberOfArguments) {
  // The override defines an identifier that no catalog has, so overrides can add messages as well
  // as replace them.
  ASSERT_TRUE(register_override("es-PE", "pelmo-x = { $a }{ $b }{ $c }{ $d }{ $e }{ $f }{ $g }{ $h }{ $i }{ $j }\n"));
  const std::vector<Argumento> diez = {{"a", "0"}, {"b", "1"}, {"c", "2"}, {"d", "3"}, {"e", "4"},
                                       {"f", "5"}, {"g", "6"}, {"h", "7"}, {"i", "8"}, {"j", "9"}};
  EXPECT_EQ(t_args("pelmo-x", diez), "0123456789");
  // Only a to h are passed, so the last two references come out in braces.
  EXPECT_EQ(t_args_en("es", "pelmo-x", std::span(diez).first(8)), "01234567{$i}{$j}");
}

// An unknown identifier isn't an error: it comes back unchanged and no warning is recorded.
TEST_F(Localizacion, UnknownIdentifierComesBackAsItself) {
  EXPECT_EQ(t("pelmo-no-such-message"), "pelmo-no-such-message");
  EXPECT_EQ(t_en("en-US", "keldo-nothing"), "keldo-nothing");
  EXPECT_TRUE(avisos().empty());
}

TEST_F(Localizacion, TEnNegotiatesAndLeavesTheCurrentLocale) {
  // Quechua is made current so that each outcome is distinct: "de" has no catalog and must give
  // the default's "Español", not the current locale's "Runasimi".
  ASSERT_TRUE(set_locale("qu-PE"));
  EXPECT_EQ(t_en("en_GB", "pelmo-lang-self"), "English");
  EXPECT_EQ(t_en("de", "pelmo-lang-self"), "Español");
  EXPECT_EQ(t_args_en("en-US", "pelmo-login-wait", {{"s", "5"}}), "Too many attempts: wait 5 s");
  // A name given twice: the later value is the one shown.
  EXPECT_EQ(t_args_en("en-US", "pelmo-login-wait", {{"s", "5"}, {"s", "7"}}), "Too many attempts: wait 7 s");
  EXPECT_EQ(current_locale(), "qu-PE");
  EXPECT_EQ(t("pelmo-lang-self"), "Runasimi");
}

// The fixture leaves a state in which neither init nor set_locale has run, so the lookup itself
// has to settle on the default.
TEST_F(Localizacion, WithoutInitTheFirstLookupAnswersInSpanish) {
  EXPECT_EQ(t("pelmo-lang-self"), "Español");
  EXPECT_EQ(current_locale(), "es-PE");
}

// The first lookup of a fresh state names a locale explicitly; that must not make English the
// current one.
TEST_F(Localizacion, TEnBeforeAnySetLocaleStillAnswersInTheCurrentLocale) {
  EXPECT_EQ(t_en("en-US", "pelmo-lang-self"), "English");
  EXPECT_EQ(t("pelmo-lang-self"), "Español");
}

TEST_F(Localizacion, InitTwiceIsInitOnce) {
  setenv("LANG", "en_US.UTF-8", 1);
  // The file is named after the bare language, yet its text must reach "en-US", the locale chosen
  // from LANG.
  escribir(usuario() / "en.ftl", "pelmo-lang-self = English (mine)\n");
  init();
  const std::string locale = current_locale();
  const std::string texto = t("pelmo-lang-self");
  init();
  EXPECT_EQ(current_locale(), locale);
  EXPECT_EQ(t("pelmo-lang-self"), texto);
  // Without this check the test would also pass if the override had never been loaded, since the
  // built-in text would be equal both times.
  EXPECT_EQ(texto, "English (mine)");
}

}  // namespace
}  // namespace lokia_localize
