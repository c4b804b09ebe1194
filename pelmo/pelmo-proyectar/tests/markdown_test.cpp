/*
 * Pins down the exact output of the Markdown renderer and its helpers: a_html turns Markdown into
 * HTML, destino rewrites one link target, es_enlace_peligroso judges a target's scheme and plano
 * reduces HTML to short plain text. Most tests run a table of inputs and compare the whole result,
 * printing the input that failed. Site lookups come in as a Resolver, so a test decides the
 * answers and can check which questions were put. The last test renders the same text from several
 * threads and compares each result with one made beforehand.
 */
#include "pelmo_proyectar/markdown.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

namespace pelmo_proyectar::markdown {
namespace {

// Knows no target at all, so whatever is rendered through html() shows only what a_html does by
// itself, without a site behind it.
std::optional<std::string> nada(std::string_view) { return std::nullopt; }

// Answers a fixed table and records every question.
struct ResolverDePrueba {
  // std::less<> lets find take the string_view directly, without building a std::string for each
  // lookup.
  std::map<std::string, std::string, std::less<>> respuestas;
  // Kept in the order asked and with repeats, so a test can check how often a target is looked up
  // as well as which ones are.
  std::vector<std::string> preguntas;
  // The returned resolver holds a pointer to this object, so the object must outlive it. Resolvers
  // made from the same object share one table and one record.
  Resolver operator()() {
    return [this](std::string_view t) -> std::optional<std::string> {
      // Noted before the lookup, so questions that get no answer are recorded too.
      preguntas.emplace_back(t);
      auto it = respuestas.find(t);
      if (it == respuestas.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::string html(std::string_view md, bool crudo = false) { return a_html(md, crudo, nada); }

// Raw HTML that is not allowed is escaped, not dropped, so its text stays visible. An inline tag
// stays inside its paragraph, while an HTML block is written without a surrounding <p> in both
// modes. When escaped, the block's inner text is escaped as well: "hi & bye" gives "hi &amp; bye".
TEST(AHtml, RawHtmlPassesOnlyWhenAllowed) {
  struct Caso { std::string_view md; bool crudo; std::string_view esperado; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"a <b>x</b> c", false, "<p>a &lt;b&gt;x&lt;/b&gt; c</p>\n"},
           {"a <b>x</b> c", true, "<p>a <b>x</b> c</p>\n"},
           {"<!-- note -->\n", false, "&lt;!-- note --&gt;\n"},
           {"<!-- note -->\n", true, "<!-- note -->\n"},
           {"<div class=\"x\">\nhi & bye\n</div>\n", false,
            "&lt;div class=&quot;x&quot;&gt;\nhi &amp; bye\n&lt;/div&gt;\n"},
           {"p\n\n<script>alert(1)</script>\n", false,
            "<p>p</p>\n&lt;script&gt;alert(1)&lt;/script&gt;\n"}}) {
    EXPECT_EQ(html(c.md, c.crudo), c.esperado) << c.md;
  }
}

// Edge cases of the extensions: a row with two cells under four headers is filled up with empty
// cells that keep their column's alignment, and a table without rows still writes its tbody.
// Single tildes stay text. In a loose list the checkbox comes before the paragraph, not inside it.
// Only the first word after the code fence becomes the language class, so "rust extra" gives
// language-rust.
TEST(AHtml, ExtensionMarkup) {
  struct Caso { std::string_view md, esperado; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"| a | b | c | d |\n|:--|:-:|--:|---|\n| 1 | 2 |\n",
            "<table>\n<thead>\n<tr>\n<th style=\"text-align: left\">a</th>\n"
            "<th style=\"text-align: center\">b</th>\n<th style=\"text-align: right\">c</th>\n"
            "<th>d</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td style=\"text-align: left\">1</td>\n"
            "<td style=\"text-align: center\">2</td>\n<td style=\"text-align: right\"></td>\n"
            "<td></td>\n</tr>\n</tbody>\n</table>\n"},
           {"| a |\n|---|\n", "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n<tbody>\n</tbody>\n</table>\n"},
           {"~~gone~~ and ~kept~", "<p><del>gone</del> and ~kept~</p>\n"},
           {"- [ ] todo\n- [x] done\n- plain\n",
            "<ul>\n<li><input disabled=\"\" type=\"checkbox\"/> todo</li>\n"
            "<li><input disabled=\"\" type=\"checkbox\" checked=\"\"/> done</li>\n<li>plain</li>\n</ul>\n"},
           {"- [x] loose\n\n- [ ] list\n",
            "<ul>\n<li><input disabled=\"\" type=\"checkbox\" checked=\"\"/>\n<p>loose</p>\n</li>\n"
            "<li><input disabled=\"\" type=\"checkbox\"/>\n<p>list</p>\n</li>\n</ul>\n"},
           {"```rust extra\nfn main() {}\n```\n",
            "<pre><code class=\"language-rust\">fn main() {}\n</code></pre>\n"},
           {"# Title\n", "<h1>Title</h1>\n"},
           {"\"quotes\" -- and...", "<p>&quot;quotes&quot; -- and...</p>\n"},  // no typography
           {"www.example.org", "<p>www.example.org</p>\n"}}) {                    // no autolinks
    EXPECT_EQ(html(c.md), c.esperado) << c.md;
  }
}

// Numbers follow the first meeting in the text, while definitions stay where they were written. In
// the first case b is referred to before a, so b is 1 and a is 2, and the definition of a, written
// first, carries the label 2. A repeated reference reuses its number.
TEST(AHtml, FootnotesNumberedAsFirstMet) {
  EXPECT_EQ(html("A[^b] and B[^a] and again[^b].\n\n[^a]: Note *a*.\n\n[^b]: Note b.\n"),
            "<p>A<sup class=\"footnote-reference\"><a href=\"#b\">1</a></sup> and "
            "B<sup class=\"footnote-reference\"><a href=\"#a\">2</a></sup> and "
            "again<sup class=\"footnote-reference\"><a href=\"#b\">1</a></sup>.</p>\n"
            "<div class=\"footnote-definition\" id=\"a\"><sup class=\"footnote-definition-label\">2</sup>\n"
            "<p>Note <em>a</em>.</p>\n</div>\n"
            "<div class=\"footnote-definition\" id=\"b\"><sup class=\"footnote-definition-label\">1</sup>\n"
            "<p>Note b.</p>\n</div>\n");
  // A definition written first is met first; it keeps its place.
  EXPECT_EQ(html("[^x]: First.\n\nText[^y] then[^x].\n\n[^y]: Second.\n\nEnd.\n"),
            "<div class=\"footnote-definition\" id=\"x\"><sup class=\"footnote-definition-label\">1</sup>\n"
            "<p>First.</p>\n</div>\n"
            "<p>Text<sup class=\"footnote-reference\"><a href=\"#y\">2</a></sup> "
            "then<sup class=\"footnote-reference\"><a href=\"#x\">1</a></sup>.</p>\n"
            "<div class=\"footnote-definition\" id=\"y\"><sup class=\"footnote-definition-label\">2</sup>\n"
            "<p>Second.</p>\n</div>\n<p>End.</p>\n");
  // Labels are escaped; a reference without a definition stays text.
  EXPECT_EQ(html("x[^<\"&>] y[^none]\n\n[^<\"&>]: n\n"),
            "<p>x<sup class=\"footnote-reference\"><a href=\"#&lt;&quot;&amp;&gt;\">1</a></sup> y[^none]</p>\n"
            "<div class=\"footnote-definition\" id=\"&lt;&quot;&amp;&gt;\">"
            "<sup class=\"footnote-definition-label\">1</sup>\n<p>n</p>\n</div>\n");
}

// A fragment is cut off before the resolver is asked and put back on its answer:
// "@post/hello#comments" asks for "@post/hello" and becomes "/posts/hello/#comments". Without an
// answer an "@" target stays as written, and a "media/" path gains a leading slash.
TEST(AHtml, RewritesEveryLinkAndImageTarget) {
  ResolverDePrueba r;
  r.respuestas = {{"@post/hello", "/posts/hello/"}, {"media/b.png", "https://cdn.example/b.png"}};
  std::string salida = a_html(
      "[a](@post/hello#comments) [b](@post/none#x) ![i](media/a.jpg) ![j](media/b.png)\n"
      "![k](/media/a.jpg) ![l](Media/a.jpg) [ref][r] ![img][r] [m](mailto:a@b.c) [at](@)\n\n"
      "[r]: @post/hello \"T & t\"\n",
      false, r());
  EXPECT_EQ(salida,
            "<p><a href=\"/posts/hello/#comments\">a</a> <a href=\"@post/none#x\">b</a> "
            "<img src=\"/media/a.jpg\" alt=\"i\" /> <img src=\"https://cdn.example/b.png\" alt=\"j\" />\n"
            "<img src=\"/media/a.jpg\" alt=\"k\" /> <img src=\"Media/a.jpg\" alt=\"l\" /> "
            "<a href=\"/posts/hello/\" title=\"T &amp; t\">ref</a> "
            "<img src=\"/posts/hello/\" alt=\"img\" title=\"T &amp; t\" /> "
            "<a href=\"mailto:a@b.c\">m</a> <a href=\"@\">at</a></p>\n");
  // Targets starting with "/", with "Media/" or with a scheme are never asked about, while a bare
  // "@" is. "@post/hello" appears three times, for the inline link and the two uses of [r], so
  // answers are not remembered between links.
  EXPECT_EQ(r.preguntas, (std::vector<std::string>{"@post/hello", "@post/none", "media/a.jpg",
                                                   "media/b.png", "@post/hello", "@post/hello", "@"}));
}

// The scheme is judged after entities are decoded, so "&#x6A;avascript:" counts as "javascript:",
// and letter case and leading spaces make no difference. Only the target is replaced by "#"; the
// link text or alt text remains. A scheme name further along, as in a query string, does not
// count.
TEST(AHtml, UnsafeSchemesBecomeHash) {
  struct Caso { std::string_view md, esperado; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"[a](javascript:alert(1))", "<p><a href=\"#\">a</a></p>\n"},
           {"[a](JavaScript:alert(1))", "<p><a href=\"#\">a</a></p>\n"},
           {"[a](<  vbscript:x>)", "<p><a href=\"#\">a</a></p>\n"},
           {"![a](data:image/png;base64,AAAA)", "<p><img src=\"#\" alt=\"a\" /></p>\n"},
           {"[a](&#x6A;avascript:x)", "<p><a href=\"#\">a</a></p>\n"},
           {"<javascript:alert(1)>", "<p><a href=\"#\">javascript:alert(1)</a></p>\n"},
           {"[a](/contact)", "<p><a href=\"/contact\">a</a></p>\n"},
           {"[a](https://x.org/?q=javascript:)", "<p><a href=\"https://x.org/?q=javascript:\">a</a></p>\n"}}) {
    EXPECT_EQ(html(c.md), c.esperado) << c.md;
  }
  // Leading spaces and control characters are passed over, and so are tabs and line breaks inside
  // the scheme name. The \x01 escape ends before the j because j is not a hex digit.
  EXPECT_TRUE(es_enlace_peligroso(" \x01java\tscr\nipt:x"));
  EXPECT_TRUE(es_enlace_peligroso("DATA:text/html,x"));
  // Without a colon there is no scheme, and in the next line the leading slash makes the target a
  // path.
  EXPECT_FALSE(es_enlace_peligroso("javascript"));
  EXPECT_FALSE(es_enlace_peligroso("/javascript:"));
}

// The split is at the first "#", so "@post/hello#a#b" keeps "#a#b" whole, and an empty fragment
// keeps its "#". An unanswered "@nothing#x" comes back complete, fragment included. The "media/"
// prefix is matched with its case.
TEST(Destino, RulesAndFallbacks) {
  ResolverDePrueba r;
  r.respuestas = {{"@post/hello", "/posts/hello/"}, {"@", "/root/"}};
  struct Caso { std::string_view objetivo, esperado; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"@post/hello#comments", "/posts/hello/#comments"},
           {"@post/hello", "/posts/hello/"},
           {"@post/hello#", "/posts/hello/#"},
           {"@post/hello#a#b", "/posts/hello/#a#b"},
           {"@nothing#x", "@nothing#x"},
           {"@", "/root/"},
           {"media/a/b.jpg", "/media/a/b.jpg"},
           {"media/", "/media/"},
           {"/media/a.jpg", "/media/a.jpg"},
           {"MEDIA/a.jpg", "MEDIA/a.jpg"},
           {"#top", "#top"},
           {"", ""}}) {
    EXPECT_EQ(destino(std::string(c.objetivo), r()), c.esperado) << c.objetivo;
  }
  // Long enough to live on the heap, where a move hands over the buffer and its address. A short
  // string may be stored inside the object itself, and its address would change even when moved.
  std::string largo(1000, 'x');
  const char* datos = largo.data();
  EXPECT_EQ(destino(std::move(largo), r()).data(), datos);  // untouched targets are not copied
}

// A tag counts as a space, so "a<b>b</b>c" gives "a b c", and runs of white space, Unicode spaces
// included, shrink to one and vanish at the ends. A tag ends at the first ">", even inside a
// quoted attribute, and an unclosed one swallows the rest. Entities outside the handled few, such
// as &nbsp;, stay as written.
TEST(Plano, StripsCollapsesDecodesAndCuts) {
  // limite counts characters, not bytes, and leaves out the ellipsis, which is added only when
  // something was cut. A cut goes back to the last space: "ab cd ef" at 5 gives "ab…", at 6 "ab
  // cd…". With no space to go back to, the word itself is cut.
  struct Caso { std::string_view html; std::size_t limite; std::string_view esperado; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"", sin_limite, ""},
           {"<p></p>", sin_limite, ""},
           {"<p></p>", 0, ""},
           {"x", 0, "\u2026"},
           {"<p>Hello</p>\n<p>world</p>", 240, "Hello world"},
           {"<p>one two three</p>", 9, "one two\u2026"},
           {"abcdefgh", 3, "abc\u2026"},
           {"abcdefgh", 8, "abcdefgh"},
           {"a<b>b</b>c", sin_limite, "a b c"},
           {"<a title=\"x>y\">t</a>", sin_limite, "y\" t"},
           {"text<unclosed rest", sin_limite, "text"},
           {"a > b", sin_limite, "a b"},
           {"&amp;lt; &lt;b&gt; &quot;q&quot; &#39;s&#39;", sin_limite, "< <b> \"q\" 's'"},
           {"&nbsp;&#8230;&#x27;&apos;", sin_limite, "&nbsp;&#8230;&#x27;&apos;"},
           {"\u00a0a\u3000\u2028b\t", sin_limite, "a b"},
           {"áéíóú ñ", 3, "áéí\u2026"},
           {"ab cd ef", 5, "ab\u2026"},
           {"ab cd ef", 6, "ab cd\u2026"}}) {
    EXPECT_EQ(plano(c.html, c.limite), c.esperado) << c.html << " / " << c.limite;
  }
}

// The parser's inline tables are process-wide: threads rendering at once must all see
// strikethrough and tables.
TEST(AHtml, ThreadsRenderAlike) {
  const std::string md = "~~a~~ *b* | c\n\n| x | y |\n|---|--:|\n| 1 | 2 |\n\n" + std::string(200, 'z');
  const std::string esperado = html(md);
  std::vector<std::thread> hilos;
  // One counter per thread, so no two threads write the same element and no lock is needed.
  std::vector<int> fallos(4, 0);
  for (int h = 0; h < 4; ++h) {
    // h is captured by value because the loop goes on changing it. Everything else is captured by
    // reference and stays alive until the joins below.
    hilos.emplace_back([&, h] {
      for (int i = 0; i < 300; ++i) fallos[h] += html(md) != esperado;
    });
  }
  // Joining comes before the counters are read, and a std::thread destroyed while still joinable
  // would end the program.
  for (auto& t : hilos) t.join();
  for (int f : fallos) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace pelmo_proyectar::markdown
