// Override catalogs: where they are read from, which file wins, which are skipped and
// what is logged. Every folder lives under the test's temporary directory.
#include "lokia_localize/overrides.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "entorno_prueba.hpp"

namespace lokia_localize {
namespace {

using Overrides = EstadoLimpio;

// Sets the baseline for the other tests: without files the count is 0, and the built-in locales
// come in a fixed order that added ones are appended to.
TEST_F(Overrides, NoDirectoriesNothingRegisteredNothingLogged) {
  EXPECT_EQ(load_system_overrides(), 0u);
  EXPECT_TRUE(avisos().empty());
  EXPECT_EQ(known_locales(), (std::vector<std::string>{"es-PE", "qu-PE", "en-US"}));
}

// Both files feed Spanish, since es.ftl counts for es-PE as well. They merge message by message:
// the user's text replaces the system's for pelmo-cli-rebuilt, while pelmo-lang-self, absent from
// the user's file, keeps the system's. The count is of files taken, 2, not of messages.
TEST_F(Overrides, UserDirectoryWinsOverSystemDirectory) {
  // This lookup comes before loading, so the test also shows that texts already looked up are
  // replaced by a later load.
  const std::string original = t("pelmo-lang-self");
  escribir(sistema() / "es-PE.ftl", "pelmo-cli-rebuilt = del sistema\npelmo-lang-self = Castellano\n");
  escribir(usuario() / "es.ftl", "pelmo-cli-rebuilt = del usuario\n");
  EXPECT_EQ(load_system_overrides(), 2u);
  EXPECT_EQ(t("pelmo-cli-rebuilt"), "del usuario");
  EXPECT_EQ(t("pelmo-lang-self"), "Castellano");
  EXPECT_EQ(t_en("en-US", "pelmo-lang-self"), "English");
  EXPECT_NE(original, "Castellano");
  EXPECT_TRUE(avisos().empty());
}

// A relative XDG_CONFIG_HOME counts as unset, which leaves .config under HOME as the user folder.
// HOME must point into the temporary directory, or the test would read the real user's files.
TEST_F(Overrides, UserDirectoryFallsBackToHomeConfig) {
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", (raiz_ / "casa").c_str(), 1);
  escribir(raiz_ / "casa/.config/nubra/locales/en-US.ftl", "pelmo-lang-self = Home English\n");
  EXPECT_EQ(load_system_overrides(), 1u);
  EXPECT_EQ(t_en("en", "pelmo-lang-self"), "Home English");
}

// The second message never closes its brace. The first is well formed, yet it is not applied
// either: one parse error discards the whole file and leaves the built-in text.
TEST_F(Overrides, BrokenOverrideIsSkippedWholeAtEveryBuild) {
  escribir(usuario() / "es-PE.ftl", "pelmo-lang-self = Roto\npelmo-cli-rebuilt = { $n\n");
  init();
  EXPECT_EQ(t("pelmo-lang-self"), "Español");
  auto a = avisos();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].mensaje, "override de 'es-PE' no parsea — se omite");
  EXPECT_EQ(a[0].campo, "errs");
  EXPECT_EQ(a[0].errores.size(), 1u);

  // A later registration drops the bundles: the rebuild warns again and keeps the good text.
  ASSERT_TRUE(register_override("es-PE", "pelmo-cli-rebuilt = rehecho\n"));
  EXPECT_EQ(t("pelmo-cli-rebuilt"), "rehecho");
  EXPECT_EQ(t("pelmo-lang-self"), "Español");
  // The list of warnings is cumulative: one from the first build and one from the rebuild.
  EXPECT_EQ(avisos().size(), 2u);
}

// French has no built-in catalog, so the file creates a locale, named "fr" after the file and
// placed last.
TEST_F(Overrides, AFileForAnotherLanguageAddsALocale) {
  escribir(usuario() / "fr.ftl",
           "pelmo-lang-self = Français\npelmo-cli-rebuilt = reconstruit\npelmo-login-wait = Attendez { $s } s\n");
  // Only the language part finds a match here: fr_FR.UTF-8 ends at "fr", as fr-CA does.
  setenv("LANG", "fr_FR.UTF-8", 1);
  init();
  EXPECT_EQ(known_locales(), (std::vector<std::string>{"es-PE", "qu-PE", "en-US", "fr"}));
  EXPECT_EQ(elegir("fr-CA"), "fr");
  EXPECT_EQ(current_locale(), "fr");
  EXPECT_EQ(t("pelmo-lang-self"), "Français");
  EXPECT_EQ(t_args("pelmo-login-wait", {{"s", "9"}}), "Attendez 9 s");
  // The French file lacks this message, and the lookup returns the key itself, not the text of
  // another language.
  EXPECT_EQ(t("pelmo-def-warning"), "pelmo-def-warning");
}

// A file name is used as the code exactly as written, so "EN" is a locale apart from "en" and
// leaves the English texts alone.
TEST_F(Overrides, KeysFollowTheLanguagePartCaseSensitively) {
  escribir(usuario() / "fr_CA.ftl", "pelmo-lang-self = Québécois\n");
  escribir(usuario() / "EN.ftl", "pelmo-lang-self = SHOUTED\n");
  EXPECT_EQ(load_system_overrides(), 2u);
  EXPECT_EQ(best_match("fr_CA"), "fr_CA");
  EXPECT_EQ(best_match("fr"), std::nullopt);  // known codes split at "-" only
  EXPECT_EQ(best_match("EN"), "EN");
  EXPECT_EQ(t_en("en-US", "pelmo-lang-self"), "English");
  ASSERT_TRUE(set_locale("EN"));
  EXPECT_EQ(t("pelmo-lang-self"), "SHOUTED");
}

// The first three files are passed over silently because of their names. The other four look like
// catalogs and leave one warning each: a directory, bytes that are not UTF-8, a name that is no
// locale code and a FIFO.
TEST_F(Overrides, FilesThatAreNotOverridesAreSkipped) {
  escribir(usuario() / "es-PE.FTL", "pelmo-lang-self = mayúsculas\n");
  escribir(usuario() / "es-PE.txt", "pelmo-lang-self = texto\n");
  escribir(usuario() / ".ftl", "pelmo-lang-self = sin nombre\n");
  std::filesystem::create_directories(usuario() / "en-US.ftl");
  escribir(usuario() / "qu-PE.ftl", "pelmo-lang-self = \xff\xfe\n");
  escribir(usuario() / "es-PE.extra.ftl", "pelmo-lang-self = extra\n");
  ASSERT_EQ(mkfifo((usuario() / "es.ftl").c_str(), 0600), 0);  // would block a plain read
  EXPECT_EQ(load_system_overrides(), 0u);
  EXPECT_EQ(t("pelmo-lang-self"), "Español");

  std::vector<std::string> mensajes;
  for (const Aviso& a : avisos()) mensajes.push_back(a.mensaje + " " + a.campo);
  // Directory order is unspecified, so the messages are sorted before comparing.
  std::sort(mensajes.begin(), mensajes.end());
  EXPECT_EQ(mensajes, (std::vector<std::string>{
                          "no se pudo leer override '" + (usuario() / "en-US.ftl").string() + "' e",
                          "no se pudo leer override '" + (usuario() / "es.ftl").string() + "' e",
                          "no se pudo leer override '" + (usuario() / "qu-PE.ftl").string() + "' e",
                          "override '" + (usuario() / "es-PE.extra.ftl").string() + "' inválido e",
                      }));
}

// The refused codes have, in order, a dot, no text, a single letter, an empty last part, a
// 15-letter language and a one-letter last part.
TEST_F(Overrides, RegisteringRejectsInvalidCodes) {
  for (std::string_view codigo : {"es-PE.extra", "", "e", "es-", "toolonglanguage", "es-PE-x"}) {
    const auto r = register_override(codigo, "m = x\n");
    ASSERT_FALSE(r) << codigo;
    EXPECT_EQ(r.error().caso, LocalizeError::Caso::InvalidLocale);
    // rfind from position 0 is a prefix test: the message must name the code, and the reason after
    // the colon is left open.
    EXPECT_EQ(mensaje(r.error()).rfind("identificador de locale inválido '" + std::string(codigo) + "': ", 0), 0u);
  }
  for (std::string_view codigo : {"fr", "sr-Latn-RS", "de_CH_1901", "es-419", "yue"})
    EXPECT_TRUE(register_override(codigo, "m = x\n")) << codigo;
}

// The en-GB text reaches en-US because overrides apply to the language, not the region. Neither
// registration may move the locale chosen at the start.
TEST_F(Overrides, RegisteringAfterALookupRebuildsAndKeepsTheLocale) {
  ASSERT_TRUE(set_locale("en-US"));
  const std::string antes = t_en("en-US", "pelmo-cli-rebuilt");
  ASSERT_TRUE(register_override("en-GB", "pelmo-cli-rebuilt = rebuilt again\n"));
  EXPECT_EQ(t_en("en-US", "pelmo-cli-rebuilt"), "rebuilt again");
  EXPECT_NE(antes, "rebuilt again");
  ASSERT_TRUE(register_override("qu", "pelmo-lang-self = Qhichwa\n"));
  EXPECT_EQ(current_locale(), "en-US");
  EXPECT_EQ(t("pelmo-lang-self"), "English");
  EXPECT_EQ(current_locale(), "en-US");
}

// "en-US" and "en" feed the same English texts in order of registration. The second text replaces
// only the message it contains, so "first" stays.
TEST_F(Overrides, LaterTextsWinAndUnchangedMessagesStay) {
  ASSERT_TRUE(register_override("en-US", "pelmo-lang-self = One\npelmo-cli-rebuilt = first\n"));
  ASSERT_TRUE(register_override("en", "pelmo-lang-self = Two\n"));
  EXPECT_EQ(t_en("en-US", "pelmo-lang-self"), "Two");
  EXPECT_EQ(t_en("en-US", "pelmo-cli-rebuilt"), "first");
  EXPECT_EQ(t_n("pelmo-cli-errors", "n", 2), "2 errores");
}

}  // namespace
}  // namespace lokia_localize
