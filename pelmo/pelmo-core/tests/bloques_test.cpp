/*
 * Checks the catalog of block kinds, the choice of a block's variant and the messages that
 * validating a list of blocks yields. Validation cases start as TOML front matter, from which
 * bloques takes the blocks value; validar turns that value and a small set of media into messages,
 * and lineas flattens them into lines of identifier and arguments. Comparing whole lists fixes the
 * order of the messages as well as their content. The last test renders a message through the
 * en-US catalog instead, to pin the wording and numbering a reader meets.
 */
#include "pelmo_core/bloques.hpp"

#include <gtest/gtest.h>

#include "ayuda.hpp"
#include "lectura_toml.hpp"

namespace pelmo_core::bloques {
namespace {

using modelo::Tabla;
using modelo::Valor;

// The `blocks` value of a front matter written in TOML.
Valor bloques(std::string_view toml) {
  auto t = lectura::tabla(toml);
  // EXPECT does not stop the function, so the return below tests ok() again before it looks
  // inside. The error is asked for only when there is one.
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
  return t.ok() && t->contains("blocks") ? t->at("blocks") : Valor();
}

// Keeps one line per message in the order received, so a swapped, missing or extra message makes
// the comparison fail.
std::vector<std::string> lineas(const std::vector<Mensaje>& ms) {
  std::vector<std::string> v;
  for (const Mensaje& m : ms) {
    std::string linea;
    prueba::mensaje_en_linea(m, linea);
    v.push_back(linea);
  }
  return v;
}

// In TOML, [[blocks.items]] belongs to the latest [[blocks]] entry, so this text must directly
// follow the block it fills. With n = 2 the header and the item's keys appear twice.
std::string items(int n, std::string_view item) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "[[blocks.items]]\n" + std::string(item) + "\n";
  return out;
}

// The single medium known to these cases. They accept it as "photo.jpg" and as "media/photo.jpg",
// while "/media/photo.jpg" and a full URL count as missing.
const Medios kMedios{{"photo.jpg", "/m/photo.jpg"}};

// The location argument for a hero in first place, as mensaje_en_linea prints a nested message:
// identifier, then arguments in parentheses.
constexpr const char* kHero = "pelmo-def-block-where(n=1, kind=hero)";

TEST(Catalogo, TwelveKindsFoundByExactName) {
  std::vector<std::string_view> nombres;
  for (const ClaseBloque& c : CATALOGO) {
    nombres.push_back(c.clase);
    // Comparing addresses shows that the lookup returns the catalog's own entry. If two entries
    // shared a name, at least one of them would fail here.
    EXPECT_EQ(clase(c.clase), &c);
    EXPECT_FALSE(c.variantes.empty()) << c.clase;
  }
  EXPECT_EQ(nombres, (std::vector<std::string_view>{"hero", "text", "image", "gallery", "cards", "carousel", "columns",
                                                    "quote", "faq", "cta", "form", "html"}));
  // Names match by exact case, and a kind outside the catalog gives null rather than a default.
  // Validation still tells the two apart: "Hero" is reported as unknown, "products" as coming
  // later.
  EXPECT_EQ(clase("Hero"), nullptr);
  EXPECT_EQ(clase("products"), nullptr);
  // The fields are reached by position, so reordering those of the form kind breaks these lines:
  // the second must be the list of at most 30 items, and the third field inside an item must be
  // the choice.
  const CampoBloque& campos = clase("form")->campos[1];
  EXPECT_EQ(campos.nombre, "fields");
  EXPECT_EQ(nombre_de(campos.dato.tipo), "items");
  EXPECT_EQ(campos.dato.maximo, 30u);
  EXPECT_EQ(nombre_de(campos.dato.campos[2].dato.tipo), "choice");
}

TEST(Variante, TheBlocksTextOrTheFirstOfItsKind) {
  const ClaseBloque& hero = *clase("hero");
  EXPECT_EQ(variante(Tabla{{"variant", "wide"}}, hero), "wide");
  EXPECT_EQ(variante(Tabla{{"variant", "split"}}, hero), "split");
  EXPECT_EQ(variante(Tabla{}, hero), "centered");
  // A variant that is not text falls back to the first one, just as a missing one does. Reporting
  // the wrong type is left to validar, as the case with variant = 3 below shows.
  EXPECT_EQ(variante(Tabla{{"variant", std::int64_t{3}}}, hero), "centered");
}

TEST(ValidarBloques, LocatedMessagesInBlockOrder) {
  // A case is its label, shown on failure, the front matter, and the full ordered list of expected
  // lines; an empty list means that no message may appear.
  struct Caso {
    const char* nombre;
    std::string toml;
    std::vector<std::string> esperado;
  };
  // Places count from 1 and include broken entries: in the list with five bad blocks, the bare
  // text is n=1 and the products table n=5. Absence is judged before size, so an empty items list
  // is reported as a missing required field, not as too few. A text id is checked even when empty,
  // whereas id = 7 yields no message. In the gallery with 201 items, the excess is reported first
  // and item 201 is still checked for its image.
  const Caso casos[] = {
      {"a table is no list", "[blocks]\nkind = \"hero\"\n", {"pelmo-def-blocks-not-list"}},
      {"a text is no list", "blocks = \"hero\"\n", {"pelmo-def-blocks-not-list"}},
      {"empty list", "blocks = []\n", {}},
      {"sound blocks",
       "[[blocks]]\nkind = \"hero\"\ntitle = \"Hi\"\nimage = \"media/photo.jpg\"\nvariant = \"split\"\nid = "
       "\"intro-2\"\n"
       "[[blocks]]\nkind = \"image\"\nimage = \"photo.jpg\"\nid = \"A_b\"\n"
       "[[blocks]]\nkind = \"html\"\nhtml = \"<p>x</p>\"\nid = 7\n",
       {}},
      {"not tables, no kind, unknown kinds",
       "blocks = [\"hero\", {}, { kind = 3 }, { kind = \"Hero\" }, { kind = \"products\" }]\n",
       {"pelmo-def-block-not-table(n=1)", "pelmo-def-block-no-kind(n=2)", "pelmo-def-block-no-kind(n=3)",
        "pelmo-def-block-unknown(n=4, kind=Hero, options=hero, text, image, gallery, cards, carousel, columns, quote, "
        "faq, cta, form, html)",
        "pelmo-def-block-later(n=5, kind=products, when=pelmo-def-products-later)"}},
      {"required title",
       "[[blocks]]\nkind = \"hero\"\n",
       {std::string("pelmo-def-block-required(where=") + kHero + ", field=title)"}},
      {"blank title is absent, a number is no text",
       "[[blocks]]\nkind = \"hero\"\ntitle = \" \\t\"\n[[blocks]]\nkind = \"hero\"\ntitle = 5\n",
       {std::string("pelmo-def-block-required(where=") + kHero + ", field=title)",
        "pelmo-def-block-field(where=pelmo-def-block-where(n=2, kind=hero), field=title, what=pelmo-def-not-text)"}},
      {"variants as TOML writes them",
       "[[blocks]]\nkind = \"hero\"\ntitle = \"x\"\nvariant = \"wide\"\n[[blocks]]\nkind = \"hero\"\ntitle = \"x\"\n"
       "variant = 3\n",
       {std::string("pelmo-def-block-variant(where=") + kHero +
            ", variant=\"wide\", options=centered, split, background)",
        "pelmo-def-block-variant(where=pelmo-def-block-where(n=2, kind=hero), variant=3, options=centered, split, "
        "background)"}},
      {"ids",
       "blocks = [{ kind = \"html\", html = \"x\", id = \"\" }, { kind = \"html\", html = \"x\", id = \"café\" }, "
       "{ kind = \"html\", html = \"x\", id = \"a b\" }]\n",
       {"pelmo-def-block-id(where=pelmo-def-block-where(n=1, kind=html), id=)",
        "pelmo-def-block-id(where=pelmo-def-block-where(n=2, kind=html), id=café)",
        "pelmo-def-block-id(where=pelmo-def-block-where(n=3, kind=html), id=a b)"}},
      {"unknown fields in key order, before the fields",
       "[[blocks]]\nkind = \"text\"\ntitel = \"x\"\nbody = 1\nBody = \"y\"\nvariant = \"two\"\nid = \"t\"\n",
       {"pelmo-def-block-unknown-field(where=pelmo-def-block-where(n=1, kind=text), key=Body, options=heading, body)",
        "pelmo-def-block-unknown-field(where=pelmo-def-block-where(n=1, kind=text), key=titel, options=heading, body)",
        "pelmo-def-block-field(where=pelmo-def-block-where(n=1, kind=text), field=body, what=pelmo-def-not-text)"}},
      {"media names and URLs",
       "[[blocks]]\nkind = \"image\"\nimage = \"https://cdn.example/photo.jpg\"\n"
       "[[blocks]]\nkind = \"image\"\nimage = \"/media/photo.jpg\"\n[[blocks]]\nkind = \"image\"\nimage = true\n",
       {"pelmo-def-block-field(where=pelmo-def-block-where(n=1, kind=image), field=image, "
        "what=pelmo-def-media-missing(media=https://cdn.example/photo.jpg))",
        "pelmo-def-block-field(where=pelmo-def-block-where(n=2, kind=image), field=image, "
        "what=pelmo-def-media-missing(media=/media/photo.jpg))",
        "pelmo-def-block-field(where=pelmo-def-block-where(n=3, kind=image), field=image, what=pelmo-def-not-text)"}},
      {"too many items, each still checked",
       "[[blocks]]\nkind = \"gallery\"\n" + items(200, "image = \"photo.jpg\"") + items(1, "alt = \"x\""),
       {"pelmo-def-block-items-count(where=pelmo-def-block-where(n=1, kind=gallery), field=items, min=1, max=200, "
        "n=201)",
        "pelmo-def-block-required(where=pelmo-def-item-where(where=pelmo-def-block-where(n=1, kind=gallery), "
        "field=items, i=201), field=image)"}},
      {"empty items are absent, not too few",
       "[[blocks]]\nkind = \"gallery\"\nitems = []\n",
       {"pelmo-def-block-required(where=pelmo-def-block-where(n=1, kind=gallery), field=items)"}},
      {"items that are no list",
       "[[blocks]]\nkind = \"gallery\"\nitems = \"photo.jpg\"\n",
       {"pelmo-def-block-field(where=pelmo-def-block-where(n=1, kind=gallery), field=items, "
        "what=pelmo-def-not-items)"}},
      {"too few columns",
       "[[blocks]]\nkind = \"columns\"\n" + items(1, "body = \"x\""),
       {"pelmo-def-block-items-count(where=pelmo-def-block-where(n=1, kind=columns), field=items, min=2, max=3, n=1)"}},
      {"faq items",
       "[[blocks]]\nkind = \"faq\"\nitems = [\"q?\", { question = \"q?\" }, { question = \"q\", answer = \"a\", "
       "kind = \"faq\" }]\n",
       {"pelmo-def-block-item-not-table(where=pelmo-def-block-where(n=1, kind=faq), field=items, i=1)",
        "pelmo-def-block-required(where=pelmo-def-item-where(where=pelmo-def-block-where(n=1, kind=faq), field=items, "
        "i=2), field=answer)",
        "pelmo-def-block-unknown-field(where=pelmo-def-item-where(where=pelmo-def-block-where(n=1, kind=faq), "
        "field=items, i=3), key=kind, options=question, answer)"}},
      {"form fields",
       "[[blocks]]\nkind = \"form\"\nbutton = \"Send\"\n"
       "fields = [{ name = \"n\", label = \"N\", type = \"number\", required = \"yes\" }, "
       "{ name = \"e\", label = \"E\", type = \"email\", required = true }]\n",
       {"pelmo-def-block-field(where=pelmo-def-item-where(where=pelmo-def-block-where(n=1, kind=form), field=fields, "
        "i=1), field=type, what=pelmo-def-not-one-of(options=text, email, tel, textarea))",
        "pelmo-def-block-field(where=pelmo-def-item-where(where=pelmo-def-block-where(n=1, kind=form), field=fields, "
        "i=1), field=required, what=pelmo-def-not-bool)"}},
  };
  // The label is streamed after the comparison because all cases share this line, and a failing
  // one does not stop those after it.
  for (const Caso& c : casos) EXPECT_EQ(lineas(validar(bloques(c.toml), kMedios)), c.esperado) << c.nombre;
}

TEST(ValidarBloques, LocationsReadAsTheUserSeesThem) {
  auto ms = validar(
      bloques("[[blocks]]\nkind = \"hero\"\ntitle = \"x\"\n"
              "[[blocks]]\nkind = \"faq\"\nitems = [{ question = \"q\", answer = \"a\" }, { question = \"q\" }]\n"),
      kMedios);
  // ASSERT rather than EXPECT, since the next line indexes the first message and must not run on
  // an empty list.
  ASSERT_EQ(ms.size(), 1u);
  // The first block is sound and gives no message but still counts, so the faq is block 2. Its
  // second question lacks an answer, hence items 2. The text comes from the catalog, so a change
  // of wording there has to be repeated here.
  EXPECT_EQ(ms[0].en("en-US"), "block 2 (faq), items 2: “answer” is required and empty");
}

}  // namespace
}  // namespace pelmo_core::bloques
