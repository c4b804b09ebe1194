/*
 * Pins the exact text sanear returns for small fragments, and the verdict of url_permitida on
 * single addresses. Results are compared whole, so attribute order, quoting and elements added by
 * the parser count as much as what is removed.
 */
#include "foreign_html/sanear.hpp"

#include <gtest/gtest.h>

namespace foreign_html {
namespace {

TEST(Sanear, RemovesActiveContentAndKeepsStructure) {
  struct Caso {
    std::string_view entrada, esperado;
  };
  // The expected text is a tree written out again, not the input with pieces cut: bare values come
  // back quoted and the table gains a tbody. Script, style, iframe, object and svg go with their
  // contents, while center, font and form go but leave their inner text ("old", "b").
  for (const Caso& c : std::initializer_list<Caso>{
           {"<p>Hola <b>mundo</b></p><script>alert(1)</script>", "<p>Hola <b>mundo</b></p>"},
           {"<img src=x.png onerror=alert(1) alt=a>", "<img src=\"x.png\" alt=\"a\">"},
           {"<a href=\"javascript:alert(1)\" title=t>x</a>", "<a title=\"t\">x</a>"},
           {"<a href=\" jAvA&#x09;script:alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\"/ruta?q=1#f\" class=c>x</a>", "<a href=\"/ruta?q=1#f\" class=\"c\">x</a>"},
           {"<a href=\"https://e.org/\">x</a><a href=\"mailto:a@b\">m</a>",
            "<a href=\"https://e.org/\">x</a><a href=\"mailto:a@b\">m</a>"},
           {"<iframe src=//evil></iframe><object data=x><p>in</p></object><embed src=x>t", "t"},
           {"<style>*{display:none}</style><div style=\"position:fixed\">d</div>", "<div>d</div>"},
           {"<svg><script>alert(1)</script></svg><math><mi>x</mi></math>ok", "ok"},
           {"<form action=/x><input name=a><button>b</button></form>", "b"},
           {"<center><font color=red>old</font></center>", "old"},
           {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", ""},
           {"<!-- <img src=x onerror=alert(1)> --><p>c</p>", "<p>c</p>"},
           {"<table><tr><td colspan=2 onclick=x>1</td></tr></table>",
            "<table><tbody><tr><td colspan=\"2\">1</td></tr></tbody></table>"},
           {"<div data-x=1 aria-label=l id=i>d</div>", "<div data-x=\"1\" aria-label=\"l\" id=\"i\">d</div>"},
           {"<img srcset=\"a.png 1x, javascript:x 2x\">", "<img>"},
       }) {
    EXPECT_EQ(sanear(c.entrada), c.esperado) << c.entrada;
  }
}

TEST(UrlPermitida, SchemesAndRelativeAddresses) {
  // A colon after a slash, question mark or hash does not end a scheme, so "a/b:c" and "?q=a:b"
  // count as relative.
  for (std::string_view si : {"/a", "a/b:c", "?q=a:b", "#x", "http://a", "HTTPS://a", "tel:+51", ""})
    EXPECT_TRUE(url_permitida(si)) << si;
  // Leading space, letter case and a line feed inside the scheme must not hide it.
  for (std::string_view no :
       {"javascript:x", " JavaScript:x", "java\nscript:x", "data:text/html,x", "vbscript:x", "ftp:x"})
    EXPECT_FALSE(url_permitida(no)) << no;
}

}  // namespace
}  // namespace foreign_html
