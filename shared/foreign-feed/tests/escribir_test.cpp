/*
 * Checks the exact text of the feed writers: Atom, RSS and sitemap output is compared with literal
 * strings, and the escaping, filtering and date helpers are tried on small inputs. Some tests also
 * ask an outside program, date or xmllint, through a shell helper that gives nothing when the
 * command fails, and they are skipped where that program is absent. Tests that need files write
 * them in a directory of their own under the temporary directory and remove it afterwards. The
 * tests share no state, so their order does not matter.
 */
#include "foreign_feed/escribir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/prueba.hpp"

namespace foreign_feed::escribir {
namespace {

// A shell command's standard output, or nothing when it fails.
std::optional<std::string> salida_de(const std::string& orden) {
  auto e = base::prueba::ejecutar(orden);
  // Only exit code 0 counts as success, so a caller can use the result both as a yes/no probe and
  // as captured text.
  if (e.codigo != 0) return std::nullopt;
  // A member of a local is not moved implicitly on return, so without the explicit move the output
  // would be copied.
  return std::move(e.salida);
}

// Existing entities are not recognised: "&amp;" is escaped again to "&amp;amp;", so text must be
// passed raw and escaped once. DEL and U+0085 stay because XML 1.0 allows them.
TEST(EscaparXml, EscapesMarkupAndDropsControls) {
  struct Caso { std::string_view entrada, esperado; };
  // The third row needs an explicit length because a view made from a plain literal stops at its
  // first NUL. The 8 covers the seven characters written plus the literal's closing NUL, and both
  // NULs are dropped.
  for (const Caso& c : std::initializer_list<Caso>{
           {"a & b < c > d \" e ' f", "a &amp; b &lt; c &gt; d &quot; e &apos; f"},
           {"&amp;", "&amp;amp;"},
           {std::string_view("x\x01y\x1bz\0w", 8), "xyzw"},
           {"\t\n\r", "\t\n\r"},
           {"\x7f\u0085\u00e9\U0001F600", "\x7f\u0085\u00e9\U0001F600"}}) {
    EXPECT_EQ(escapar_xml(c.entrada), c.esperado);
  }
}

TEST(Fechas, PartExamples) {
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc822(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // 29 February 2000 is day 10957 + 31 + 28 = 11016, and 11016 * 86400 = 951782400. It exists
  // because a century year divisible by 400 is a leap year.
  EXPECT_EQ(rfc3339(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(rfc822(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(rfc3339(86399), "1970-01-01T23:59:59Z");
  EXPECT_EQ(rfc3339(253402300800), "10000-01-01T00:00:00Z");  // more digits when needed
}

TEST(Fechas, AgreeWithDateCommand) {
  // The probe uses the same "@seconds" form as the loop, so a date command without it causes a
  // skip and not a row of failures.
  if (!salida_de("date -u -d @0 +%s")) GTEST_SKIP() << "GNU date not available";
  // The values sit on edges: the last second of a day and the first of the next, the first and
  // last second of 29 February 2000, both sides of 2^31, 1 March 2100 (a year without a leap day)
  // and the last second of year 9999.
  for (std::uint64_t s : {0ULL, 59ULL, 86399ULL, 86400ULL, 68169600ULL, 951782400ULL,
                          951868799ULL, 978307200ULL, 1709634030ULL, 2147483647ULL,
                          2147483648ULL, 4102444800ULL, 4107542400ULL, 253402300799ULL}) {
    std::string n = std::to_string(s);
    auto iso = salida_de("LC_ALL=C date -u -d @" + n + " '+%Y-%m-%dT%H:%M:%SZ'");
    // Day and month names depend on the locale, so LC_ALL=C is needed to get the English ones.
    auto rss = salida_de("LC_ALL=C date -u -d @" + n + " '+%a, %d %b %Y %H:%M:%S GMT'");
    // This must stop the test on failure, since both optionals are dereferenced below.
    ASSERT_TRUE(iso && rss);
    // The command's output keeps its final newline, so one is added to the expected side.
    EXPECT_EQ(rfc3339(s) + "\n", *iso) << s;
    EXPECT_EQ(rfc822(s) + "\n", *rss) << s;
  }
}

// Sets only link, title and date, so an entry made from it shows what the writer leaves out when
// the other fields are empty.
Item item_minimo() {
  Item i;
  i.enlace = "https://example.org/posts/a/";
  i.titulo = "A";
  i.fecha = 951782400;
  return i;
}

TEST(Atom, WritesTheDocumentLineByLine) {
  Canal canal;
  canal.titulo = "Blog & <notes>";
  canal.enlace = "https://example.org/";
  canal.enlace_propio = "https://example.org/feed.atom";
  canal.descripcion = "Things";
  canal.idioma = "es";
  // Zero is an ordinary date here: it is written as the epoch and does not suppress the element.
  canal.actualizado = 0;
  Item completo = item_minimo();
  completo.autor = "Ana";
  completo.categorias = {"x", "y\"z"};
  completo.resumen = "short";
  completo.contenido = "<p>Hi</p>";
  canal.items = {completo, item_minimo()};
  // The feed's id is its self link, while an entry's id is its own link. One date fills both
  // "published" and "updated". Quotes are escaped for attributes, and the HTML content is escaped
  // once, so a reader that unescapes it gets the markup back.
  EXPECT_EQ(atom(canal),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:lang=\"es\">\n"
            "<title>Blog &amp; &lt;notes&gt;</title>\n"
            "<id>https://example.org/feed.atom</id>\n"
            "<link href=\"https://example.org/\"/>\n"
            "<link rel=\"self\" href=\"https://example.org/feed.atom\"/>\n"
            "<updated>1970-01-01T00:00:00Z</updated>\n"
            "<subtitle>Things</subtitle>\n"
            "<entry>\n"
            "<title>A</title>\n"
            "<id>https://example.org/posts/a/</id>\n"
            "<link href=\"https://example.org/posts/a/\"/>\n"
            "<published>2000-02-29T00:00:00Z</published>\n"
            "<updated>2000-02-29T00:00:00Z</updated>\n"
            "<author><name>Ana</name></author>\n"
            "<category term=\"x\"/>\n"
            "<category term=\"y&quot;z\"/>\n"
            "<summary>short</summary>\n"
            "<content type=\"html\">&lt;p&gt;Hi&lt;/p&gt;</content>\n"
            "</entry>\n"
            "<entry>\n"
            "<title>A</title>\n"
            "<id>https://example.org/posts/a/</id>\n"
            "<link href=\"https://example.org/posts/a/\"/>\n"
            "<published>2000-02-29T00:00:00Z</published>\n"
            "<updated>2000-02-29T00:00:00Z</updated>\n"
            "</entry>\n"
            "</feed>\n");
}

// Language, self link and subtitle disappear when unset, but "updated" is still written, as the
// epoch.
TEST(Atom, WithoutSelfLinkOrItemsTheIdIsTheSite) {
  Canal canal;
  canal.titulo = "T";
  canal.enlace = "https://example.org/";
  EXPECT_EQ(atom(canal),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n"
            "<title>T</title>\n"
            "<id>https://example.org/</id>\n"
            "<link href=\"https://example.org/\"/>\n"
            "<updated>1970-01-01T00:00:00Z</updated>\n"
            "</feed>\n");
}

TEST(Atom, IsWellFormedForXmllint) {
  if (!salida_de("command -v xmllint >/dev/null")) GTEST_SKIP() << "xmllint not installed";
  Canal canal;
  canal.titulo = "Tricky \x01 <title> & 'quotes' \"here\" \u00e9\u2026";
  canal.enlace = "https://example.org/?a=1&b=2";
  canal.enlace_propio = "https://example.org/feed.atom";
  // The language lands inside a quoted attribute, so a raw quote here would end the attribute
  // early.
  canal.idioma = "en\"x";
  // XML forbids a raw "]]>" in character data, and an unescaped "<![CDATA[" would open a section
  // that never closes.
  canal.descripcion = "]]> <![CDATA[ x";
  Item i = item_minimo();
  i.contenido = "<p>a &amp; b</p><script>alert('x')</script>\x1b]]>";
  i.categorias = {"<c>", "d&e"};
  i.autor = "O'Neil";
  // XML 1.0 forbids these two controls even as character references, so they have to be dropped,
  // not escaped.
  i.resumen = "\x0b\x0c form feed";
  canal.items = {i, item_minimo()};
  auto dir = std::filesystem::path(::testing::TempDir()) / "foreign_feed_atom";
  std::filesystem::create_directories(dir);
  auto archivo = dir / "feed.atom";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(archivo) << atom(canal);
  EXPECT_TRUE(salida_de("xmllint --noout '" + archivo.string() + "' 2>&1"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace foreign_feed::escribir

namespace foreign_feed::escribir {
namespace {

TEST(SoloXml, DropsWhatXmlForbids) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\x01b" would
  // be one character. In the last row only the bad bytes go: the lone C3 is dropped but the "c"
  // after it stays.
  const std::pair<std::string, std::string> casos[] = {
      {"a\x01" "b\x0c" "c\td\ne\r", "abc\td\ne\r"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},       // U+FFFE, U+FFFF
      {"\xC3\xA9\xE2\x80\xA6", "\xC3\xA9\xE2\x80\xA6"},  // é…
      {"a\xFF" "b\xC3" "c\xED\xA0\x80" "d", "abcd"},  // not UTF-8, a surrogate
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(solo_xml(entrada), esperado);
}

TEST(Rss, WritesTheDocument) {
  Canal c;
  c.titulo = "Fish & Chips";
  c.enlace = "https://e.org/";
  c.enlace_propio = "https://e.org/feed.xml";
  c.idioma = "es";
  Item i;
  i.enlace = "https://e.org/a?x=1&y=2";
  i.titulo = "T\x0c";
  i.fecha = 0;
  // The copy is taken before the optional fields are set, so the first item stays minimal and the
  // second differs only by the extras.
  Item j = i;
  j.categorias = {"a", "b"};
  j.resumen = "r";
  j.autor = "O'Neil";
  // CDATA has no escapes, so each "]]>" is cut in two: "]]" ends one section and ">" starts the
  // next. The control character is simply dropped.
  j.contenido = "<p>]]>x]]>\x01</p>";
  c.items = {i, j};
  c.actualizado = 86399;
  // The empty channel description is still written, unlike Atom's subtitle, because RSS 2.0
  // requires that element.
  EXPECT_EQ(rss(c),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
            "xmlns:atom=\"http://www.w3.org/2005/Atom\">\n<channel>\n"
            "<title>Fish &amp; Chips</title>\n<link>https://e.org/</link>\n<description></description>\n"
            "<language>es</language>\n"
            "<atom:link href=\"https://e.org/feed.xml\" rel=\"self\" type=\"application/rss+xml\"/>\n"
            "<lastBuildDate>Thu, 01 Jan 1970 23:59:59 GMT</lastBuildDate>\n"
            "<item>\n<title>T</title>\n<link>https://e.org/a?x=1&amp;y=2</link>\n"
            "<guid isPermaLink=\"true\">https://e.org/a?x=1&amp;y=2</guid>\n"
            "<pubDate>Thu, 01 Jan 1970 00:00:00 GMT</pubDate>\n</item>\n"
            "<item>\n<title>T</title>\n<link>https://e.org/a?x=1&amp;y=2</link>\n"
            "<guid isPermaLink=\"true\">https://e.org/a?x=1&amp;y=2</guid>\n"
            "<pubDate>Thu, 01 Jan 1970 00:00:00 GMT</pubDate>\n<author>O&apos;Neil</author>\n"
            "<category>a</category>\n<category>b</category>\n<description>r</description>\n"
            "<content:encoded><![CDATA[<p>]]]]><![CDATA[>x]]]]><![CDATA[></p>]]></content:encoded>\n"
            "</item>\n</channel>\n</rss>\n");
}

TEST(Sitemap, WritesRecordsInOrder) {
  std::vector<UrlSitemap> v;
  // No records still gives a complete, empty urlset.
  EXPECT_EQ(sitemap(v),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
            "xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\n</urlset>\n");
  v.push_back({951782400, "https://e.org/b/", {{"es", "https://e.org/b/"}, {"en", "https://e.org/en/b/&"}}});
  // Without a date there is no "lastmod" element.
  v.push_back({std::nullopt, "https://e.org/\x01", {}});
  const auto s = sitemap(v);
  // The searched text runs from the first record to the closing tag, so it also proves the order
  // of the records and that nothing stands between them.
  EXPECT_NE(s.find("<url><loc>https://e.org/b/</loc><lastmod>2000-02-29T00:00:00Z</lastmod>"
                   "<xhtml:link rel=\"alternate\" hreflang=\"es\" href=\"https://e.org/b/\"/>"
                   "<xhtml:link rel=\"alternate\" hreflang=\"en\" href=\"https://e.org/en/b/&amp;\"/></url>\n"
                   "<url><loc>https://e.org/</loc></url>\n</urlset>\n"),
            std::string::npos);
}

TEST(Rss, IsWellFormedForXmllint) {
  if (!salida_de("command -v xmllint >/dev/null")) GTEST_SKIP() << "xmllint not installed";
  Canal c;
  c.titulo = "a\x01<b>\xEF\xBF\xBE";
  Item i;
  i.titulo = "x";
  // Once the forbidden characters at both ends are dropped, only the CDATA terminator is left as
  // content.
  i.contenido = "\x1b]]>\xEF\xBF\xBF";
  c.items = {i};
  // The directory name differs from the Atom test's, so neither test can delete the other's files
  // when they run in parallel.
  auto dir = std::filesystem::path(::testing::TempDir()) / "foreign_feed_rss";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "feed.xml") << rss(c);
  std::ofstream(dir / "sitemap.xml") << sitemap({{1, "\x02\xEF\xBF\xBF", {{"e\x03", "u"}}}});
  EXPECT_TRUE(salida_de("xmllint --noout '" + (dir / "feed.xml").string() + "' '" +
                        (dir / "sitemap.xml").string() + "' 2>&1"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace foreign_feed::escribir
