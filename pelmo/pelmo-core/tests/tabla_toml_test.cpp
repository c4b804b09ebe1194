// The table editor: each form a table can take, byte-exact results around it, refusals, and
// random documents (run under ASan/UBSan in the sanitizer build) that come out read back as
// asked or are refused.
#include "pelmo_core/tabla_toml.hpp"

#include <gtest/gtest.h>

#include <random>

#include "pelmo_core/valor.hpp"

namespace pelmo_core::tabla_toml {
namespace {

// The replacement as a caller hands it over: bare keys first, then the palette in a section of its
// own. Pasted as it stands under `[theme]`, that `[palette]` header would open a top-level table
// instead of one inside the theme.
constexpr std::string_view kNueva = "base = \"store\"\nlogo_height = 32\n\n[palette]\ntext = \"#000000\"\naccent = \"#112233\"\n";
// What `kNueva` has to become in the document: the palette section is folded into an inline table,
// so the entries can sit under a single `[theme]` header.
constexpr std::string_view kEntradas =
    "base = \"store\"\nlogo_height = 32\npalette = { text = \"#000000\", accent = \"#112233\" }\n";

TEST(TablaToml, ReplacesTheTableInEachFormKeepingTheRest) {
  struct Caso {
    const char* nombre;
    std::string documento, tabla, esperado;
  };
  const std::string e(kEntradas);
  // An existing `[theme]` section keeps its place, its header comment, its indentation and its CR
  // LF line ends, but a comment between its entries goes with them. The inline, dotted and array
  // forms are cut out and the new section goes to the end after a blank line; put in the old
  // place, its header would capture the top-level keys below it, such as `name` in the dotted
  // case. With an empty replacement the header goes too, while the comment above it stays.
  const Caso casos[] = {
      {"section with comments before, inside and after, and its palette section",
       "# site\nname = \"T\"   # name\n\n# the look\n[theme]  # look\nbase = \"service\"\n# fonts below\nfonts = "
       "\"modern\"\n\n# after theme\n[theme.palette]\naccent = \"#ffffff\"\n\n[[languages]]\ncode = \"es\"\n",
       std::string(kNueva),
       "# site\nname = \"T\"   # name\n\n# the look\n[theme]  # look\n" + e +
           "\n# after theme\n\n[[languages]]\ncode = \"es\"\n"},
      {"palette section before the table's own header",
       "[theme.palette]\ntext = \"#ffffff\"\n[theme]\nbase = \"x\"\n[b]\nc = 1\n", std::string(kNueva),
       "[theme]\n" + e + "[b]\nc = 1\n"},
      {"inline table: a section at the end",
       "name = \"T\"\ntheme = { base = \"store\", palette = { text = \"#fff\" } }\n[[languages]]\ncode = \"es\"\n",
       std::string(kNueva), "name = \"T\"\n[[languages]]\ncode = \"es\"\n\n[theme]\n" + e},
      {"dotted keys", "theme.base = \"store\"\nname = \"T\"\ntheme.palette.text = \"#fff\"\n", std::string(kNueva),
       "name = \"T\"\n\n[theme]\n" + e},
      {"no table yet, no final end of line", "name = \"T\"", std::string(kNueva), "name = \"T\"\n\n[theme]\n" + e},
      {"empty document", "", std::string(kNueva), "[theme]\n" + e},
      {"header on the last line without end of line", "a = 1\n[theme]", "base = \"x\"\n",
       "a = 1\n[theme]\nbase = \"x\"\n"},
      {"indented entries and CR LF", "a = 1\r\n[theme]\r\n  base = \"x\"\r\n  fonts = \"mono\"\r\n\r\n[b]\r\nc = 2\r\n",
       "base = \"y\"\n", "a = 1\r\n[theme]\r\n  base = \"y\"\r\n\r\n[b]\r\nc = 2\r\n"},
      {"quoted and spaced headers", "[\"theme\"]\nbase = \"x\"\n[ theme . 'palette' ]\ntext = \"#fff\"\n",
       "base = \"y\"\n", "[\"theme\"]\nbase = \"y\"\n"},
      {"look-alikes inside strings and other tables",
       "s = \"\"\"\n[theme]\nbase = 1\n\"\"\"\nl = '''\n[theme]'''\n[a]\ntheme.base = \"kept\"\nv = [\n  1, # [theme]\n  2,\n]\n",
       "base = \"y\"\n",
       "s = \"\"\"\n[theme]\nbase = 1\n\"\"\"\nl = '''\n[theme]'''\n[a]\ntheme.base = \"kept\"\nv = [\n  1, # "
       "[theme]\n  2,\n]\n\n[theme]\nbase = \"y\"\n"},
      {"everything unset removes the table, header included",
       "a = 1\n\n# look\n[theme]\nbase = \"x\"\n[theme.palette]\ntext = \"#fff\"\n\n[b]\nc = 1\n", "",
       "a = 1\n\n# look\n\n[b]\nc = 1\n"},
      {"nothing to remove", "a = 1\n", "", "a = 1\n"},
      {"an array of tables under the name becomes a table",
       "[[theme]]\nbase = \"x\"\n[[theme]]\nbase = \"y\"\n[z]\nq = 1\n", "base = \"w\"\n",
       "[z]\nq = 1\n\n[theme]\nbase = \"w\"\n"},
      {"byte order mark", "\xEF\xBB\xBF[theme]\nbase = \"x\"\n", "base = \"y\"\n",
       "\xEF\xBB\xBF[theme]\nbase = \"y\"\n"},
  };
  for (const Caso& c : casos) {
    const auto r = reemplazar(c.documento, "theme", c.tabla);
    // A refusal ends the whole test here, because the next line dereferences the result.
    ASSERT_TRUE(r) << c.nombre << ": " << texto(r.error());
    EXPECT_EQ(*r, c.esperado) << c.nombre;
  }
}

TEST(TablaToml, RefusesWhatItCannotWriteAsAsked) {
  struct Caso {
    const char* nombre;
    std::string documento, tabla;
    Error error;
  };
  // An empty replacement does not skip the check of the document: the duplicate key is refused
  // though there is nothing to write. `Error::Tabla` covers text that does not parse and also
  // valid TOML of an unsupported shape, such as `[x.y]`, which would lie two levels below the
  // theme.
  const Caso casos[] = {
      {"document not TOML", "a = \n", "base = \"x\"\n", Error::Documento},
      {"duplicate key", "a = 1\na = 2\n", "", Error::Documento},
      {"table text not TOML", "a = 1\n", "base = \n", Error::Tabla},
      {"table nests deeper than one level", "a = 1\n", "[x.y]\nz = 1\n", Error::Tabla},
      {"table text with arrays of tables", "a = 1\n", "[[x]]\nz = 1\n", Error::Tabla},
  };
  for (const Caso& c : casos) {
    const auto r = reemplazar(c.documento, "theme", c.tabla);
    ASSERT_FALSE(r) << c.nombre << ": " << *r;
    EXPECT_EQ(r.error(), c.error) << c.nombre;
  }
}

// Documents built from TOML's sharp edges and random bytes: an edit either reads back with
// everything but the table unchanged and the table as asked, or is refused; nothing breaks.
TEST(TablaToml, RandomDocumentsReadBackOrAreRefused) {
  const std::string_view semillas[] = {
      "# c\nname = \"T\"\n[theme]\nbase = \"x\"\n[theme.palette]\ntext = \"#fff\"\n[a]\nb = [1, 2]\n",
      "theme = { base = \"x\" }\ns = \"\"\"\nq\"\"\"\n[[t]]\nx = 1979-05-27 07:32:00Z\n",
      "theme.base = 'x'\n\"k\".'l' = { m = [ { n = 1 } ] }\n",
  };
  const std::string_view piezas[] = {"[theme]\n",   "[theme.palette]\n", "[[theme]]\n", "theme.", "theme = {}\n",
                                     "\"\"\"",      "'''",               "#",           "\n",     "\r\n",
                                     "=",           "{",                 "}",           "[",      "]",
                                     ",",           "\"",                "'",           "x = 1\n", " ",
                                     "\\u0074heme", "base = \"y\"\n",    "\t",          "1.5e3",  "\xEF\xBB\xBF"};
  const std::string_view tablas[] = {"", "base = \"store\"\n", kNueva};
  // The seed is fixed and `std::mt19937` gives the same sequence on every platform, so a failing
  // document comes back on the next run.
  std::mt19937 g(20261214);
  int aceptados = 0;
  for (int vuelta = 0; vuelta < 4000; ++vuelta) {
    std::string d(semillas[g() % std::size(semillas)]);
    for (int k = g() % 6; k > 0; --k) {
      // The position may equal the length, which appends on insert and is still valid for `erase`;
      // one past it would throw.
      const std::size_t en = d.empty() ? 0 : g() % (d.size() + 1);
      switch (g() % 4) {
        case 0: d.insert(en, piezas[g() % std::size(piezas)]); break;
        case 1: d.insert(en, 1, static_cast<char>(g())); break;
        case 2: d.erase(en, g() % 4); break;
        default: d.insert(en, piezas[g() % std::size(piezas)]); break;
      }
    }
    if (vuelta % 10 == 0) {  // some wholly random bytes as well
      d.resize(g() % 64);
      for (char& c : d) c = static_cast<char>(g());
    }
    const std::string_view tabla = tablas[g() % std::size(tablas)];
    const auto r = reemplazar(d, "theme", tabla);
    if (!r) continue;
    ++aceptados;
    auto antes = modelo::leer_documento(d);
    auto despues = modelo::leer_documento(*r);
    ASSERT_TRUE(antes && despues) << d;
    antes->erase("theme");
    // With the theme taken out of both documents, the rest can be compared; the extracted node
    // keeps the new table for the checks below and is empty if the key was absent.
    auto tema = despues->extract("theme");
    EXPECT_EQ(modelo::documento(*antes).valor_o(""), modelo::documento(*despues).valor_o("")) << d;
    auto nueva = modelo::leer_documento(tabla);
    ASSERT_TRUE(nueva);
    if (nueva->empty()) {
      EXPECT_TRUE(tema.empty()) << d;
    } else {
      ASSERT_FALSE(tema.empty()) << d;
      ASSERT_TRUE(tema.mapped().es<modelo::Tabla>()) << d;
      EXPECT_EQ(*tema.mapped().como<modelo::Tabla>(), *nueva) << d;
    }
  }
  // Refusing every document would pass the loop without testing a single edit, so more than 200 of
  // the 4000 rounds have to be accepted.
  EXPECT_GT(aceptados, 200);
}

}  // namespace
}  // namespace pelmo_core::tabla_toml
