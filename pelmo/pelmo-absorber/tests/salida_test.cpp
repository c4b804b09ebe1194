/*
 * Checks the text that an absorbed site leaves for keldo and for its own pages. Each site block
 * from bloque_keldo is compared line by line, or read back with keldo's own parser, so a block
 * that looks right but does not parse still fails. The other tests feed small tables or single
 * strings to the helpers for route paths, script insertion and TOML escaping, and look at the
 * bundled forms script. The cases share no state and can run in any order.
 */
#include "pelmo_absorber/salida.hpp"

#include <gtest/gtest.h>

#include "keldo_core/notacion.hpp"
#include "keldo_core/patron.hpp"

namespace pelmo_absorber {
namespace {

// Splits on line feeds and drops them. Text after the last one is not returned but fails the check
// below: for "a\nb\n" i ends at 4, the size, while for "a\nb" it stops at 2 of 3.
std::vector<std::string> lineas(const std::string& t) {
  std::vector<std::string> r;
  std::size_t i = 0;
  for (std::size_t j; (j = t.find('\n', i)) != std::string::npos; i = j + 1) r.push_back(t.substr(i, j - i));
  EXPECT_EQ(i, t.size()) << "the block ends with a line feed";
  return r;
}

// The block as keldo reads a site file of sites.d (one element of the list, without its comma).
keldo_core::modelo::Sitio leido(const std::string& bloque) {
  std::string t = bloque;
  // The last "),", not the first, closes the site, since routes and their actions can end the same
  // way. Keeping one character from there leaves the ")" and cuts the comma and line feed, which
  // belong to the surrounding list.
  t.resize(t.rfind("),") + 1);
  auto s = keldo_core::notacion::leer_sitio(t);
  EXPECT_TRUE(s) << (s ? "" : keldo_core::notacion::mensaje(s.error())) << "\n" << t;
  // A failed read has already been reported, so an empty site lets the caller go on without
  // dereferencing an error. Callers therefore assert the number of routes before they index into
  // them.
  return s ? *s : keldo_core::modelo::Sitio{};
}

TEST(BloqueKeldo, TenLinesWithoutRoutes) {
  const std::string b = bloque_keldo("sitio.example", "sitio", false, {});
  const std::vector<std::string> esperadas = {
      "        (",
      "            names: [\"sitio.example\"],",
      "            tls: Auto,",
      "            routes: [",
      "            (",
      "                match: (path: [\"/*\"]),",
      "                actions: [Encode(with: [Gzip, Zstd]), Tree(tree: \"sitio\", on_missing: NotFound)],",
      "            ),",
      "            ],",
      "        ),",
  };
  EXPECT_EQ(lineas(b), esperadas);
  const auto s = leido(b);
  ASSERT_EQ(s.routes.size(), 1u);
  EXPECT_EQ(s.names, std::vector<std::string>{"sitio.example"});
}

TEST(BloqueKeldo, RedirectsThenFormsThenTree) {
  const std::string b = bloque_keldo("a.example", "a", true, {{"/old", "/about/"}, {"/x%20y", "/z/"}});
  const auto l = lineas(b);
  // Ten lines are the block without extra routes; two redirects and the forms route add four lines
  // each, which makes 12. Routes start at index 4, so their match lines fall at 5, 9, 13 and 17,
  // and a change to the route layout moves all these indexes.
  ASSERT_EQ(l.size(), 10u + 12u);
  EXPECT_EQ(l[5], "                match: (path: [\"/old\"]),");
  EXPECT_EQ(l[6], "                actions: [Redirect(to: \"/about/\", status: 301)],");
  EXPECT_EQ(l[9], "                match: (path: [\"/x y\"]),") << "the path as keldo compares it";
  EXPECT_EQ(l[13], "                match: (path: [\"/wp-admin/admin-ajax.php\"]),");
  EXPECT_EQ(l[14], "                actions: [Function(module: \"forms\", grants: (store: true, clock: true, tree: "
                   "Some(\"a\"), net: [\"api.resend.com:443\"], secrets: true))],");
  // The catch-all stays last, after the redirects and the forms route.
  EXPECT_EQ(l[17], "                match: (path: [\"/*\"]),");
  EXPECT_EQ(leido(b).routes.size(), 4u);
}

// A quote or a line break in a value stays inside its string: the block still reads, with the
// same one site name and the same routes.
TEST(BloqueKeldo, ValuesStayStrings) {
  // Unescaped, this name would close the names list and set tls to Off. The tree name carries a
  // quote and a line feed, and the redirect a quote and a backslash, so each kind of value is
  // tried with characters that need escaping.
  const std::string b = bloque_keldo("a\"], tls: Off, x: [\"", "t\"\n", false, {{"/a\"b", "/c\\d"}});
  const auto s = leido(b);
  EXPECT_EQ(s.names, std::vector<std::string>{"a\"], tls: Off, x: [\""});
  EXPECT_EQ(s.routes.size(), 2u);
}

// A path the site sent is one literal route or none: "*" has no escape in a pattern, and a
// path keldo would refuse, or with a control character, is never asked for.
TEST(BloqueKeldo, SourcePathsAreLiteralRoutes) {
  // Seven of these eight redirects must vanish: a star, plain or as %2A, an encoded slash, the
  // control characters %00 and %0A, and a ".." segment. Only the last one stays, its bytes C3 A9
  // decoded to "é", so with the catch-all two routes remain.
  const std::string b = bloque_keldo("a.example", "a", false,
                                     {{"/*", "/x/"},
                                      {"/a%2A", "/x/"},
                                      {"/p*q", "/x/"},
                                      {"/a%2Fb", "/x/"},
                                      {"/a%00", "/x/"},
                                      {"/a%0A/b", "/x/"},
                                      {"/../x", "/x/"},
                                      {"/caf%C3%A9", "/x/"}});
  const auto s = leido(b);
  ASSERT_EQ(s.routes.size(), 2u) << b;
  ASSERT_EQ(s.routes[0].match.path.size(), 1u);
  // Being of type Exacto matters as much as the text: a redirect read as a wider pattern would
  // catch addresses the source never named.
  EXPECT_EQ(s.routes[0].match.path[0].tipo(), keldo_core::patron::Patron::Tipo::Exacto);
  EXPECT_EQ(s.routes[0].match.path[0].texto(), "/café");
  EXPECT_EQ(s.routes[1].match.path[0].texto(), "/*");
}

// A path is decoded once and its empty and "." segments are removed, so "/a//./b" becomes "/a/b",
// while a final slash and a query are kept. A star, a control character (also one in the query, or
// one that appears only after decoding, such as %0D) or a missing leading slash gives no value.
TEST(RutaLiteral, CanonicalOrNone) {
  struct Caso {
    std::string_view ruta;
    std::optional<std::string> esperada;
  };
  for (const Caso& c : std::initializer_list<Caso>{{"/a/b/", "/a/b/"},
                                                   {"/?p=1", "/?p=1"},
                                                   {"/x%20y", "/x y"},
                                                   {"/a//./b", "/a/b"},
                                                   {"/a*", std::nullopt},
                                                   {"/a\nb", std::nullopt},
                                                   {"/a%0D", std::nullopt},
                                                   {"/?q=\x7f", std::nullopt},
                                                   {"relativa", std::nullopt}})
    EXPECT_EQ(ruta_literal(c.ruta), c.esperada) << c.ruta;
}

// The element goes before the last closing body tag, whatever its case, or at the end when there
// is none. If the script's path already occurs anywhere, even as plain text, the page comes back
// byte for byte, with its invalid \xff intact. When the element is inserted, such a byte becomes
// U+FFFD, the three bytes EF BF BD.
TEST(ConScript, WhereTheElementGoes) {
  const std::string e = "<script src=\"/pelmo-forms.js\" defer></script>";
  struct Caso {
    std::string html, esperado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"<p>a</p></BODY>x</BODY></html>", "<p>a</p></BODY>x" + e + "</BODY></html>"},
           {"<p>sin cuerpo</p>", "<p>sin cuerpo</p>" + e},
           {"<body></body>", "<body>" + e + "</body>"},
           {"<link href=/pelmo-forms.js>\xff</body>", "<link href=/pelmo-forms.js>\xff</body>"},
           {"texto /pelmo-forms.js", "texto /pelmo-forms.js"},
           {"\xff<b></body>", "\xEF\xBF\xBD<b>" + e + "</body>"},
       })
    EXPECT_EQ(con_script_de_formularios(c.html, "/pelmo-forms.js"), c.esperado) << c.html;
}

TEST(EscaparToml, QuotesBackslashesAndControls) {
  EXPECT_EQ(escapar_toml("C:\\dir \"x\""), "C:\\\\dir \\\"x\\\"");
  EXPECT_EQ(escapar_toml("a\nb\tc\x01\x7f" "é"), "a\\nb\\tc\\u0001\\u007F" "é");
}

TEST(ScriptDeFormularios, TheProjectionsWithItsHeading) {
  const std::string_view s = script_de_formularios();
  EXPECT_TRUE(s.starts_with("// pelmo · forms.js — ")) << s.substr(0, 80);
  // This is the same path that the forms route of bloque_keldo matches, so script and route have
  // to change together.
  EXPECT_NE(s.find("/wp-admin/admin-ajax.php"), std::string_view::npos);
}

}  // namespace
}  // namespace pelmo_absorber
