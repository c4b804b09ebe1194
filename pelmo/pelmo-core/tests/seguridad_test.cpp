/*
 * Checks three yes-or-no guards on text from a site's settings: address paths, the static root
 * folder and language codes. Each is tried against a list that must pass and a list that must be
 * refused.
 */
#include <gtest/gtest.h>

#include "seguridad.hpp"

namespace pelmo_core::seguridad {
namespace {

TEST(Seguridad, AddressPathsStayInsideTheOutput) {
  for (const char* bien : {"", "/", "/blog/", "/blog/x", "blog", "/en", "/a.b/c-d_e/"})
    EXPECT_TRUE(direccion_segura(bien)) << bien;
  for (const char* mal : {"/../x", "..", "/a/./b", "//a", "/a//b", "/a\\b", "/a/..", "./a"})
    EXPECT_FALSE(direccion_segura(mal)) << mal;
  // The length is given because a plain literal would end at the zero byte and only "/a" would be
  // tested.
  EXPECT_FALSE(direccion_segura(std::string_view("/a\0b", 4)));
}

TEST(Seguridad, StaticRootStaysInsideTheSiteFolder) {
  // Unlike an address path, a folder may be "." or start with "./".
  for (const char* bien : {"public", "out/site", ".", "./public"}) EXPECT_TRUE(carpeta_interior(bien)) << bien;
  for (const char* mal : {"", "/srv/www", "../x", "a/../../b", "a\\b"}) EXPECT_FALSE(carpeta_interior(mal)) << mal;
}

TEST(Seguridad, LanguageCodesHaveTheShapeOfATag) {
  // Later parts may be a single letter, as in "gsw-u-sd-chzh", but the first may not.
  for (const char* bien : {"es", "en", "es-PE", "zh-Hant-TW", "qu", "gsw-u-sd-chzh"})
    EXPECT_TRUE(codigo_idioma(bien)) << bien;
  for (const char* mal : {"", "e", "../es", "es_PE", "es/x", "es-", "-es", "toolonglanguage", "e1"})
    EXPECT_FALSE(codigo_idioma(mal)) << mal;
}

}  // namespace
}  // namespace pelmo_core::seguridad
