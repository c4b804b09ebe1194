/*
 * Pins both writers to exact output, first for a record with every field set and then for sparse
 * ones. The remaining cases look for fragments only, covering escaping, the type mapping and
 * markup inside values. The same record is often given to both writers, because they treat its
 * type and special characters differently.
 */
#include "foreign_schemaorg/escribir.hpp"

#include <gtest/gtest.h>

namespace foreign_schemaorg::escribir {
namespace {

// Sets every field, so no optional branch is skipped. The two dates are 86400 seconds apart and
// straddle a leap day: 2000-02-29 and 2000-03-01.
Articulo completo() {
  Articulo a;
  a.publicado = 951782400;
  a.modificado = 951868800;
  a.tipo = "BlogPosting";
  a.titular = "Hello";
  a.url = "https://example.org/posts/hello/";
  a.palabras = {"a", "b", "c"};
  a.descripcion = "About";
  a.imagen = "https://example.org/media/c.jpg";
  a.autor = "Ana";
  a.editor = "Site";
  a.idioma = "es";
  return a;
}

TEST(JsonLd, EveryMemberInByteOrder) {
  // "@" sorts before the letters, so the two "@" members lead. Closer pairs are settled further
  // in: "dateModified" before "datePublished", "image" before "inLanguage".
  EXPECT_EQ(json_ld(completo()),
            R"({"@context":"https://schema.org","@type":"BlogPosting",)"
            R"("author":{"@type":"Person","name":"Ana"},)"
            R"("dateModified":"2000-03-01T00:00:00Z","datePublished":"2000-02-29T00:00:00Z",)"
            R"("description":"About","headline":"Hello","image":"https://example.org/media/c.jpg",)"
            R"("inLanguage":"es","keywords":"a, b, c","mainEntityOfPage":"https://example.org/posts/hello/",)"
            R"("publisher":{"@type":"Organization","name":"Site"},"url":"https://example.org/posts/hello/"})");
}

TEST(JsonLd, LeavesOutAbsentMembersButWritesEmptyOnes) {
  Articulo a;
  a.url = "u";
  // The headline is a plain string and is written even when empty, whereas an empty keyword list
  // drops its member.
  EXPECT_EQ(json_ld(a),
            R"({"@context":"https://schema.org","@type":"Article","headline":"","mainEntityOfPage":"u","url":"u"})");
  // Zero is a date like any other, the start of 1970, and must not be mistaken for an absent one.
  // With no change date set it also fills dateModified.
  a.publicado = 0;
  a.descripcion = "";
  // A single keyword is written without a separator.
  a.palabras = {"solo"};
  EXPECT_EQ(json_ld(a),
            R"({"@context":"https://schema.org","@type":"Article","dateModified":"1970-01-01T00:00:00Z",)"
            R"("datePublished":"1970-01-01T00:00:00Z","description":"","headline":"",)"
            R"("keywords":"solo","mainEntityOfPage":"u","url":"u"})");
}

TEST(JsonLd, EscapesStringsAndNeverClosesTheScript) {
  Articulo a;
  // Takes in the main escaping paths of a JSON string: quote, backslash, a control with a short
  // form (line feed), one without (byte 1) and a two-byte letter that must pass unchanged.
  a.titular = "Tom & \"Jerry\" \\ \n\x01 é/</script>";
  a.descripcion = "x<!--<script>";  // "</" alone escaped would still blank the page
  std::string json = json_ld(a);
  EXPECT_NE(json.find(R"("headline":"Tom & \"Jerry\" \\ \n\u0001 é/\u003c/script>")"), std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("description":"x\u003c!--\u003cscript>")"), std::string::npos) << json;
  // With no raw "<" left anywhere, neither a closing tag nor a comment opener can appear inside
  // the script element.
  EXPECT_EQ(json.find('<'), std::string::npos) << json;
}

TEST(OpenGraph, AllLinesInOrder) {
  // The change date, author, publisher and keywords are set in the record but have no line here.
  // The site name comes from the second argument and is escaped like any other value.
  EXPECT_EQ(opengraph(completo(), "My <Site>"),
            "<meta property=\"og:type\" content=\"article\">\n"
            "<meta property=\"og:title\" content=\"Hello\">\n"
            "<meta property=\"og:url\" content=\"https://example.org/posts/hello/\">\n"
            "<meta property=\"og:site_name\" content=\"My &lt;Site&gt;\">\n"
            "<meta property=\"og:description\" content=\"About\">\n"
            "<meta property=\"og:image\" content=\"https://example.org/media/c.jpg\">\n"
            "<meta property=\"og:locale\" content=\"es\">\n"
            "<meta property=\"article:published_time\" content=\"2000-02-29T00:00:00Z\">\n"
            "<meta name=\"twitter:card\" content=\"summary_large_image\">\n"
            "<meta name=\"twitter:title\" content=\"Hello\">\n"
            "<meta name=\"twitter:description\" content=\"About\">\n");
}

TEST(OpenGraph, MinimalRecord) {
  Articulo a;
  a.tipo = "WebPage";
  a.titular = "Rock 'n' Roll & more";
  a.url = "u";
  // Without description, image, language or date, six lines remain, and the card falls back to
  // "summary".
  EXPECT_EQ(opengraph(a, "S"),
            "<meta property=\"og:type\" content=\"website\">\n"
            "<meta property=\"og:title\" content=\"Rock 'n' Roll &amp; more\">\n"
            "<meta property=\"og:url\" content=\"u\">\n"
            "<meta property=\"og:site_name\" content=\"S\">\n"
            "<meta name=\"twitter:card\" content=\"summary\">\n"
            "<meta name=\"twitter:title\" content=\"Rock 'n' Roll &amp; more\">\n");
  // The same title in JSON-LD keeps its bare "&", which is an entity in the meta lines.
  EXPECT_NE(json_ld(a).find("\"headline\":\"Rock 'n' Roll & more\""), std::string::npos);
}

TEST(OpenGraph, TypeMapping) {
  struct Caso { std::string_view tipo, ld, og; };
  // JSON-LD repeats the type as given and replaces only the empty one, while Open Graph reduces it
  // to two values. The lower-case "webpage" shows that the match is exact.
  for (const Caso& c : std::initializer_list<Caso>{{"WebPage", "WebPage", "website"},
                                                  {"BlogPosting", "BlogPosting", "article"},
                                                  {"", "Article", "article"},
                                                  {"webpage", "webpage", "article"}}) {
    Articulo a;
    a.tipo = c.tipo;
    EXPECT_NE(json_ld(a).find("\"@type\":\"" + std::string(c.ld) + "\""), std::string::npos);
    EXPECT_NE(opengraph(a, "").find("og:type\" content=\"" + std::string(c.og) + "\""),
              std::string::npos);
  }
}

TEST(OpenGraph, ScriptTagInDescription) {
  Articulo a;
  a.descripcion = "</script>";
  EXPECT_NE(opengraph(a, "").find("content=\"&lt;/script&gt;\""), std::string::npos);
  EXPECT_EQ(esc("&\"<>'"), "&amp;&quot;&lt;&gt;'");
}

}  // namespace
}  // namespace foreign_schemaorg::escribir
