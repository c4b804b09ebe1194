/*
 * Checks the messages of the typed TOML reader: a failure thrown while a record is read is turned
 * into text that quotes the source line and marks the place with carets, or names the key path
 * when no place is known.
 */
#include <gtest/gtest.h>

#include "lectura_tipada.hpp"

namespace pelmo_core::lectura {
namespace {

// A record that refuses unknown keys, as the theme and shop tables do.
std::string leer_estricto(std::string_view fuente) {
  try {
    ::toml::table t = analizar(fuente);
    std::string base;
    // The source must hold a theme key, because get returns null for a missing one and the result
    // is dereferenced here. The flag beside each key says whether it is required, and the last
    // argument makes unknown keys a failure.
    registro(*t.get("theme"), {"Tema",
                               {{"base", true, [&](const ::toml::node& v) { base = texto(v); }},
                                {"radius", false, [&](const ::toml::node& v) { (void)tamano(v); }}},
                               true});
    return "ok " + base;
  } catch (const Falla& f) {
    return texto_error(f, fuente);
  }
}

// An unknown key is marked at the key itself, five carets for "radio". A missing key has no place
// of its own, so the table that lacks it is marked: column 9 and 14 carets cover "{ radius = 3 }".
TEST(LecturaTipada, UnknownKeyOfAStrictRecordNamesTheKnownOnes) {
  EXPECT_EQ(leer_estricto("[theme]\nbase = \"clara\"\nradio = 3\n"),
            "TOML parse error at line 3, column 1\n"
            "  |\n"
            "3 | radio = 3\n"
            "  | ^^^^^\n"
            "unknown field `radio`, expected one of `base`, `radius`\n");
  EXPECT_EQ(leer_estricto("[theme]\nbase = \"clara\"\nradius = 3\n"), "ok clara");
  EXPECT_EQ(leer_estricto("theme = { radius = 3 }\n"),
            "TOML parse error at line 1, column 9\n"
            "  |\n"
            "1 | theme = { radius = 3 }\n"
            "  |         ^^^^^^^^^^^^^^\n"
            "missing field `base`\n");
}

TEST(LecturaTipada, WithoutAPlaceTheKeyPathFollowsTheMessage) {
  EXPECT_EQ(texto_error(Falla{"missing field `type`", std::nullopt, {"shop", "payment"}}, ""),
            "missing field `type`\nin `shop.payment`\n");
}

}  // namespace
}  // namespace pelmo_core::lectura
