/*
 * Checks the HTML that page blocks turn into, comparing whole strings so that attribute order and
 * spacing count too. A block is a table whose "kind" picks the markup. The tests call uno for a
 * single block with its position, and html for a full list, which adds the wrapper and the
 * stylesheet link. Both take an Entorno carrying the media prefix, the Markdown and link callbacks
 * and the asset paths, so the expected text depends on nothing outside these tests. The last test
 * covers the helpers that read text keys and escape output.
 */
#include "pelmo_proyectar/bloques.hpp"

#include <gtest/gtest.h>

namespace pelmo_proyectar::bloques {
namespace {

using pelmo_core::modelo::Lista;
using pelmo_core::modelo::Valor;

// Stand-alone surroundings with callbacks simple enough to trace by eye. The forms script path is
// not set here, and a form rendered with this value carries no script tag; a test that wants one
// sets it on its own copy.
Entorno entorno() {
  Entorno e;
  e.medios = "/media";
  e.markdown = [](std::string_view s) { return "<p>" + std::string(s) + "</p>"; };
  e.enlace = [](std::string_view s) {
    // "@post" becomes "/r/post/", and any other link passes through unchanged, so what happens to
    // a link such as "javascript:" in the results is the renderer's doing and not this callback's.
    return s.starts_with('@') ? std::string("/r/") + std::string(s.substr(1)) + "/" : std::string(s);
  };
  e.hoja = "/assets/pelmo-bloques.0123456789.css";
  return e;
}

// Rows that leave out "variant" also pin the default of their kind: one for text, grid for
// gallery, full for carousel, and normal for columns, quote, faq, cta and html. Columns carry a
// further class with the number of items, as in pb-columns--2.
TEST(Bloques, MarkupOfEachKind) {
  struct Caso {
    Tabla bloque;
    std::string_view esperado;
  };
  // Image paths lose a leading slash or repeated "media/" before the prefix is added:
  // "media/media/p.jpg" gives "/media/p.jpg". A button needs both its label and its link, so the
  // split hero with only "Go" has none. The scheme check ignores case and leading space, and "
  // JavaScript:alert(1)" becomes "#". List items that are not tables, like the 7 in the gallery,
  // are skipped, whereas an empty table still makes a card. In the carousel the first image loads
  // at once and the later ones are lazy.
  const Caso casos[] = {
      {{{"kind", "hero"},
        {"variant", "background"},
        {"title", "A & 'b' \"c\""},
        {"subtitle", " Sub "},
        {"image", "media/media/p.jpg"},
        {"alt", "Alt"},
        {"button", "Go"},
        {"link", " JavaScript:alert(1)"}},
       "<section class=\"pb pb-hero pb-hero--background\"><img class=\"pb-fondo\" src=\"/media/p.jpg\" alt=\"Alt\">"
       "<div class=\"pb-hero-texto\"><h2 class=\"pb-titulo\">A &amp; &#39;b&#39; &quot;c&quot;</h2>"
       "<p class=\"pb-bajada\">Sub</p><a class=\"pb-boton\" href=\"#\">Go</a></div></section>"},
      {{{"kind", " hero "}, {"variant", "split"}, {"image", "photo.jpg"}, {"button", "Go"}, {"id", "top"}},
       "<section class=\"pb pb-hero pb-hero--split\" id=\"top\"><img class=\"pb-hero-imagen\" src=\"/media/photo.jpg\" "
       "alt=\"\"><div class=\"pb-hero-texto\"></div></section>"},
      {{{"kind", "text"}, {"heading", "H"}, {"body", "b"}},
       "<section class=\"pb pb-text pb-text--one\"><h2 class=\"pb-titulo\">H</h2><div "
       "class=\"pb-prosa\"><p>b</p></div></section>"},
      {{{"kind", "image"}, {"variant", "wide"}, {"image", "/x.png"}, {"caption", "c<"}},
       "<figure class=\"pb pb-image pb-image--wide\"><img class=\"pb-foto\" src=\"/media/x.png\" alt=\"\" "
       "loading=\"lazy\" "
       "decoding=\"async\"><figcaption>c&lt;</figcaption></figure>"},
      {{{"kind", "gallery"},
        {"items", Lista{Tabla{{"image", "a.jpg"}, {"caption", "A"}}, Valor(7), Tabla{{"caption", "B"}}}}},
       "<section class=\"pb pb-gallery pb-gallery--grid\"><div class=\"pb-rejilla\"><figure class=\"pb-pieza\"><a "
       "href=\"/media/a.jpg\"><img class=\"pb-foto\" src=\"/media/a.jpg\" alt=\"\" loading=\"lazy\" "
       "decoding=\"async\"></a>"
       "<figcaption>A</figcaption></figure><figure class=\"pb-pieza\"><a "
       "href=\"\"></a><figcaption>B</figcaption></figure>"
       "</div></section>"},
      {{{"kind", "cards"},
        {"variant", "list"},
        {"items", Lista{Tabla{{"title", "T"}, {"link", "@post"}, {"text", "x"}}, Tabla{}}}},
       "<section class=\"pb pb-cards pb-cards--list\"><ul class=\"pb-tarjetas\"><li class=\"pb-tarjeta\"><div "
       "class=\"pb-tarjeta-texto\"><h3><a href=\"/r/post/\">T</a></h3><p>x</p></div></li><li class=\"pb-tarjeta\"><div "
       "class=\"pb-tarjeta-texto\"><h3></h3></div></li></ul></section>"},
      {{{"kind", "carousel"},
        {"items", Lista{Tabla{{"image", "1.jpg"}, {"title", "Uno"}}, Tabla{{"image", "2.jpg"}, {"text", "dos"}},
                        Tabla{{"image", "3.jpg"}}}}},
       "<section class=\"pb pb-carousel pb-carousel--full\"><div class=\"pb-pista\" tabindex=\"0\" role=\"region\" "
       "aria-roledescription=\"carousel\" aria-label=\"carousel\"><figure class=\"pb-diapositiva\" aria-label=\"1 / "
       "3\"><img "
       "class=\"pb-foto\" src=\"/media/1.jpg\" alt=\"\"><figcaption><strong>Uno</strong> </figcaption></figure><figure "
       "class=\"pb-diapositiva\" aria-label=\"2 / 3\"><img class=\"pb-foto\" src=\"/media/2.jpg\" alt=\"\" "
       "loading=\"lazy\" "
       "decoding=\"async\"><figcaption>dos</figcaption></figure><figure class=\"pb-diapositiva\" aria-label=\"3 / "
       "3\"><img "
       "class=\"pb-foto\" src=\"/media/3.jpg\" alt=\"\" loading=\"lazy\" decoding=\"async\"></figure></div></section>"},
      {{{"kind", "carousel"}, {"heading", "Fotos \"x\""}, {"items", Lista{}}},
       "<section class=\"pb pb-carousel pb-carousel--full\"><h2 class=\"pb-titulo\">Fotos &quot;x&quot;</h2><div "
       "class=\"pb-pista\" tabindex=\"0\" role=\"region\" aria-roledescription=\"carousel\" aria-label=\"Fotos "
       "&quot;x&quot;\"></div></section>"},
      {{{"kind", "columns"}, {"items", Lista{Tabla{{"body", "a"}}, Tabla{{"body", "b"}, {"image", "c.png"}}}}},
       "<section class=\"pb pb-columns pb-columns--normal pb-columns--2\"><div class=\"pb-columnas\"><div "
       "class=\"pb-columna\"><div class=\"pb-prosa\"><p>a</p></div></div><div class=\"pb-columna\"><img "
       "class=\"pb-foto\" "
       "src=\"/media/c.png\" alt=\"\" loading=\"lazy\" decoding=\"async\"><div "
       "class=\"pb-prosa\"><p>b</p></div></div></div></section>"},
      {{{"kind", "quote"}, {"author", "Ana"}},
       "<figure class=\"pb pb-quote "
       "pb-quote--normal\"><blockquote><p></p></blockquote><figcaption>Ana</figcaption></figure>"},
      {{{"kind", "faq"}, {"heading", "F"}, {"items", Lista{Tabla{{"question", "Q?"}, {"answer", "A"}}}}},
       "<section class=\"pb pb-faq pb-faq--normal\"><h2 class=\"pb-titulo\">F</h2><details "
       "class=\"pb-pregunta\"><summary>"
       "Q?</summary><div class=\"pb-prosa\"><p>A</p></div></details></section>"},
      {{{"kind", "cta"}, {"variant", "banner"}, {"title", "T"}, {"text", "t"}, {"link", "/contact"}},
       "<section class=\"pb pb-cta pb-cta--banner\"><h2 class=\"pb-titulo\">T</h2><p>t</p></section>"},
      {{{"kind", "cta"}, {"button", "B"}, {"link", "/contact"}, {"text", 5}},
       "<section class=\"pb pb-cta pb-cta--normal\"><a class=\"pb-boton\" href=\"/contact\">B</a></section>"},
      {{{"kind", "html"}, {"html", "<p class=x onclick=y>ok</p><script>alert(1)</script>"}},
       "<div class=\"pb pb-html pb-html--normal\"><p class=\"x\">ok</p></div>"},
      // Validation admits only catalogue variants; one that slipped through still cannot leave the attribute.
      {{{"kind", "quote"}, {"variant", "x\" onclick=\"y"}},
       "<figure class=\"pb pb-quote pb-quote--x&quot; onclick=&quot;y\"><blockquote><p></p></blockquote></figure>"},
      {{{"kind", "Hero"}, {"title", "x"}}, ""},
      {{{"title", "x"}}, ""},
  };
  const Entorno e = entorno();
  // Position 1 serves for every row because no row is a form, the kind whose output shows its
  // position. The last two rows expect nothing at all: kinds are matched with case, so "Hero" is
  // unknown although " hero " is trimmed and accepted, and a block without a kind is treated
  // alike.
  for (const Caso& c : casos) EXPECT_EQ(uno(c.bloque, 1, e), c.esperado) << c.esperado;
}

TEST(Bloques, FormFieldsIdsAndScript) {
  Entorno e = entorno();
  // Setting this path is what makes the script tag appear at the end of the form.
  e.formularios = "/assets/pelmo-forms.aa.js";
  // Only the boolean true makes a field required; the text "yes" on "msg" does not. The bare "x"
  // is no table and is dropped, while the field with just a name falls back to a text input with
  // an empty label. The "data:" action is replaced by "#".
  const Tabla form{{"kind", "form"},
                   {"sent", "Gracias"},
                   {"action", "data:text/html,x"},
                   {"fields", Lista{Tabla{{"name", "email"}, {"label", "Email"}, {"type", "email"}, {"required", true}},
                                    Tabla{{"name", "msg"}, {"label", "Msg"}, {"type", "textarea"}, {"required", "yes"}},
                                    Valor("x"), Tabla{{"name", "n"}}}}};
  // With no id on the block, the position 4 passed to uno becomes the hidden value "form-4". The
  // submit button is written even without a label.
  EXPECT_EQ(
      uno(form, 4, e),
      "<section class=\"pb pb-form pb-form--normal\"><form data-pelmo-form method=\"post\" action=\"#\" "
      "data-pelmo-ok=\"Gracias\"><input type=\"hidden\" name=\"form_id\" value=\"form-4\"><label class=\"pb-campo\">"
      "<span>Email</span><input type=\"email\" name=\"email\" required></label><label class=\"pb-campo\"><span>Msg"
      "</span><textarea name=\"msg\" rows=\"5\"></textarea></label><label class=\"pb-campo\"><span></span><input "
      "type=\"text\" name=\"n\"></label><button type=\"submit\" class=\"pb-boton\"></button></form><script "
      "src=\"/assets/pelmo-forms.aa.js\" defer></script></section>");

  // An id of its own wins over the position and is used twice, on the section and as the form_id
  // value. Without an action the form posts to "/forms".
  const Tabla con_id{{"kind", "form"}, {"id", "contacto"}, {"button", "Send"}};
  EXPECT_EQ(uno(con_id, 1, entorno()),
            "<section class=\"pb pb-form pb-form--normal\" id=\"contacto\"><form data-pelmo-form method=\"post\" "
            "action=\"/forms\"><input type=\"hidden\" name=\"form_id\" value=\"contacto\"><button type=\"submit\" "
            "class=\"pb-boton\">Send</button></form></section>");
}

TEST(Bloques, ListPositionsCountEveryElement) {
  const Entorno e = entorno();
  // The number 2 renders as no block but still takes a place, so the form is third and must be
  // called "form-3". Counting only the valid blocks would give "form-2" and change the identifier
  // sent with each message.
  const Valor lista =
      Lista{Tabla{{"kind", "quote"}, {"text", "q"}}, Valor(2), Tabla{{"kind", "form"}}, Tabla{{"kind", "nope"}}};
  const std::string r = html(lista, e);
  // The stylesheet link belongs to the wrapper's first line, ahead of every block, so cutting at
  // the first line feed isolates it.
  EXPECT_EQ(r.substr(0, r.find('\n')),
            "<div class=\"pb-bloques\"><link rel=\"stylesheet\" href=\"/assets/pelmo-bloques.0123456789.css\">");
  EXPECT_NE(r.find("name=\"form_id\" value=\"form-3\""), std::string::npos);
  EXPECT_TRUE(r.ends_with("</section>\n\n</div>")) << r;  // the unknown kind still adds its line feed

  // An empty list still gets its wrapper and stylesheet, but a value that is not a list, such as a
  // lone block table, gives an empty string.
  EXPECT_EQ(
      html(Lista{}, e),
      "<div class=\"pb-bloques\"><link rel=\"stylesheet\" href=\"/assets/pelmo-bloques.0123456789.css\">\n</div>");
  EXPECT_EQ(html(Tabla{{"kind", "text"}}, e), "");
}

// Blank text, a value of another type and a missing key all read as no value, so the renderers
// need a single check for the three. Trimming also covers the no-break and ideographic spaces, and
// inner spaces stay.
TEST(Bloques, TextKeysTrimUnicodeSpaceAndIgnoreOtherTypes) {
  const Tabla t{{"a", "\xC2\xA0 x y\xE3\x80\x80\n"}, {"b", "   "}, {"c", 3}, {"d", Lista{}}};
  EXPECT_EQ(texto(t, "a"), "x y");
  EXPECT_EQ(texto(t, "b"), std::nullopt);
  EXPECT_EQ(texto(t, "c"), std::nullopt);
  EXPECT_EQ(texto(t, "missing"), std::nullopt);
  // Both kinds of quote are escaped because the same function's output has to fit inside
  // attributes as well as between tags.
  EXPECT_EQ(esc("<a href='x'>&\"</a>"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&lt;/a&gt;");
}

}  // namespace
}  // namespace pelmo_proyectar::bloques
