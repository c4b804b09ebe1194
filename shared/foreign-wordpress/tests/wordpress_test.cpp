/*
 * Exercises the WordPress helpers on short literal addresses and markup. Addresses go through
 * url() and results are compared as text, so these tests also depend on how foreign_url parses and
 * writes them. Several cases fix the limits of plain text search, such as letter case and markup
 * inside comments.
 */
#include "foreign_wordpress/wordpress.hpp"

#include <gtest/gtest.h>

namespace foreign_wordpress {
namespace {

// The result is dereferenced unchecked, so pass only addresses that parse.
foreign_url::Url url(std::string_view s) { return *foreign_url::Url::parsear(s); }

TEST(Sitemaps, AtTheRootOfTheHostInOrder) {
  std::vector<std::string> textos;
  // The port survives, while the base's path, query and fragment are dropped.
  for (const auto& u : sitemaps(url("https://ex.com:8443/a/b/c?x=1#f"))) textos.push_back(u.texto());
  EXPECT_EQ(textos, (std::vector<std::string>{"https://ex.com:8443/sitemap_index.xml", "https://ex.com:8443/wp-sitemap.xml",
                                              "https://ex.com:8443/sitemap.xml"}));
}

TEST(Locs, ReadByTextSearch) {
  // The spaces inside the CDATA remain, and "&amp;lt;" is decoded twice, down to "<".
  EXPECT_EQ(locs("<url><loc> <![CDATA[ https://a/x ]]> </loc></url><loc>https://a/?a=1&amp;b=&amp;lt;</loc>"),
            (std::vector<std::string>{" https://a/x ", "https://a/?a=1&b=<"}));
  EXPECT_EQ(locs("<loc>https://a/1</loc><loc>https://a/2"), (std::vector<std::string>{"https://a/1"}));
  // Text search does not know XML comments, so "c" is found; "<image:loc>" does not contain
  // "<loc>".
  EXPECT_EQ(locs("<!-- <loc>c</loc> --><image:loc>x</image:loc>"), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(es_indice("<?xml?><sitemapindex xmlns=\"\">"));
  EXPECT_FALSE(es_indice("<urlset>"));
}

TEST(SinVersion, DropsOnlyVer) {
  struct Caso {
    std::string_view de, a;
  };
  // "VER" is another key and stays, and "%20" comes back as "+" because the pairs are written
  // anew.
  for (const Caso& c : std::initializer_list<Caso>{
           {"https://a/s.css?ver=6.4.2", "https://a/s.css"},
           {"https://a/s.css?a=1&ver=6", "https://a/s.css?a=1"},
           {"https://a/s.css?a=b%20c", "https://a/s.css?a=b+c"},
           {"https://a/s.css?VER=1#f", "https://a/s.css?VER=1#f"},
           {"https://a/s.css#f", "https://a/s.css#f"},
           {"https://a/s.css?", "https://a/s.css"},
       })
    EXPECT_EQ(sin_version(url(c.de)).texto(), c.a) << c.de;
}

TEST(Descartar, SkippedPagesAndQueries) {
  for (std::string_view s : {"https://a/wp-admin/options.php", "https://a/Wp-Login.php", "https://a/category/news/feed/",
                             "https://a/blog/feed", "https://a/post/embed/", "https://a/?page=2", "https://a/?utm_source=x",
                             "https://a/x/wp-cron.php", "https://a/wp-json/wp/v2"})
    EXPECT_TRUE(descartar(url(s))) << s;
  // "/feedback/" contains "/feed" but does not end with it.
  for (std::string_view s : {"https://a/feedback/", "https://a/?lang=es", "https://a/?ver=1", "https://a/"})
    EXPECT_FALSE(descartar(url(s))) << s;
  EXPECT_TRUE(ruta_saltada(url("https://a/wp-login.php?x")));
  // Feed endings belong to descartar alone, which does skip this address.
  EXPECT_FALSE(ruta_saltada(url("https://a/feed/")));
}

TEST(Formulario, Markers) {
  EXPECT_FALSE(tiene_formulario("<script>x('/wp-admin/admin-ajax.php')</script>"));
  EXPECT_TRUE(tiene_formulario("<div class=\"elementor-form\">"));
  EXPECT_TRUE(tiene_formulario("<form action=\"/wp-admin/admin-ajax.php\">"));
  // The tag search is case-sensitive, so "<FORM" does not count.
  EXPECT_FALSE(tiene_formulario("<FORM action=\"/wp-admin/admin-ajax.php\">"));
}

}  // namespace
}  // namespace foreign_wordpress
