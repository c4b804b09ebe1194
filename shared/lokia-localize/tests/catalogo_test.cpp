// The built-in catalogs as embedded in the library: they parse, they agree with each other
// (identifiers, order, placeholders), the families composed at run time are complete, and
// every message resolves to a real text in every locale. Written against whatever the
// catalogs hold, plus the texts that are fixed for every version of them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "base/utf8.hpp"
#include "catalogos.hpp"
#include "entorno_prueba.hpp"
#include "fluent/sintaxis.hpp"
#include "lokia_localize/localize.hpp"

namespace lokia_localize {
namespace {

using fluent::Expresion;
using fluent::Patron;

// Declared ahead because patterns contain expressions and select variants contain patterns, so the
// two overloads call each other.
void variables(const Expresion& e, std::set<std::string>& nombres);

// Elements without a placeable add no names.
void variables(const Patron& p, std::set<std::string>& nombres) {
  for (const fluent::Elemento& el : p.elementos)
    if (el.placeable) variables(*el.placeable, nombres);
}

// Gathers names through the whole tree, with the variants merged: a variable used in only one
// branch of a select counts like one used in all of them. The set drops repeats, so catalogs are
// compared by which variables they use and not by how often.
void variables(const Expresion& e, std::set<std::string>& nombres) {
  if (e.tipo == fluent::Tipo::Variable) nombres.insert(e.nombre);
  if (e.interior) variables(*e.interior, nombres);
  for (const fluent::Variante& v : e.variantes) variables(v.valor, nombres);
  for (const Expresion& a : e.posicionales) variables(a, nombres);
}

// What the tests compare of one catalog: ids keeps the order of the file, repeats included, while
// placeholders maps each message that has a value to its variable names.
struct Catalogo {
  std::string locale;
  std::vector<std::string> ids;
  std::map<std::string, std::set<std::string>> placeholders;
};

// Parses the catalogs afresh for each test that calls it. The checks inside are EXPECT and not
// ASSERT, because gtest's fatal assertions return without a value and so can't be used in a
// function that returns one. A broken catalog therefore fails the test but still comes back with
// whatever entries were read.
std::vector<Catalogo> leer_catalogos() {
  std::vector<Catalogo> r;
  for (const CatalogoIncorporado& c : catalogos_incorporados()) {
    Catalogo cat{std::string(c.locale), {}, {}};
    const fluent::Recurso recurso = fluent::analizar(c.texto);
    EXPECT_TRUE(recurso.errores.empty()) << c.locale << ": " << ::testing::PrintToString(recurso.errores);
    for (const fluent::Entrada& e : recurso.entradas) {
      EXPECT_FALSE(e.termino) << c.locale << " -" << e.id;
      EXPECT_TRUE(e.valor && e.atributos.empty()) << c.locale << " " << e.id << ": a message is one value";
      cat.ids.push_back(e.id);
      // The index operator creates the entry even when the message has no variables, so a later
      // `.at(id)` finds an empty set instead of throwing.
      if (e.valor) variables(*e.valor, cat.placeholders[e.id]);
    }
    r.push_back(std::move(cat));
  }
  return r;
}

TEST(Catalogo, ThreeCatalogsInOrderAsPlainUtf8Lines) {
  const auto catalogos = catalogos_incorporados();
  // Fatal, because the loop below indexes three elements.
  ASSERT_EQ(catalogos.size(), 3u);
  const char* esperados[] = {"es-PE", "qu-PE", "en-US"};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(catalogos[k].locale, esperados[k]);
    EXPECT_TRUE(base::utf8_valido(catalogos[k].texto)) << esperados[k];
    EXPECT_EQ(catalogos[k].texto.find('\r'), std::string_view::npos) << esperados[k];
    // The closing newline ends the last message, so text appended after the catalog would start on
    // a line of its own.
    EXPECT_TRUE(catalogos[k].texto.ends_with('\n')) << esperados[k];
  }
}

TEST(Catalogo, SameIdentifiersInTheSameOrderWithTheSamePlaceholders) {
  const std::vector<Catalogo> catalogos = leer_catalogos();
  ASSERT_EQ(catalogos.size(), 3u);
  // regex_match must cover the whole identifier, so "pelmo-lang-self" passes while an uppercase
  // letter or an underscore anywhere fails.
  const std::regex forma("(pelmo|keldo)-[a-z0-9-]+");
  std::set<std::string> vistos;
  // Only the first catalog is checked for form and repeats: the others must have an identical
  // list, which the comparison further down settles.
  for (const std::string& id : catalogos[0].ids) {
    EXPECT_TRUE(std::regex_match(id, forma)) << id;
    EXPECT_TRUE(vistos.insert(id).second) << id << " defined twice";
  }
  for (const Catalogo& c : catalogos) {
    EXPECT_EQ(c.ids, catalogos[0].ids) << c.locale;
    for (const auto& [id, nombres] : catalogos[0].placeholders) {
      const auto it = c.placeholders.find(id);
      // An identifier missing from this catalog is skipped here, since the comparison of the lists
      // has already reported it.
      if (it != c.placeholders.end()) {
        EXPECT_EQ(it->second, nombres) << c.locale << " " << id;
      }
    }
  }
}

TEST(Catalogo, ComposedFamiliesAreComplete) {
  const std::vector<Catalogo> catalogos = leer_catalogos();
  ASSERT_FALSE(catalogos.empty());
  // The first catalog is enough, as another test holds the others to the same identifiers.
  const std::set<std::string> ids(catalogos[0].ids.begin(), catalogos[0].ids.end());
  // Each word is joined to its prefix, so the first row requires "pelmo-state-draft",
  // "pelmo-state-review" and so on. A family's new word has to be added here to be checked.
  const std::map<std::string, std::vector<std::string>> familias = {
      {"pelmo-state-", {"draft", "review", "approved", "published", "archived"}},
      {"pelmo-role-", {"author", "editor", "admin"}},
      {"pelmo-order-", {"new", "paid", "shipped", "cancelled"}},
      {"pelmo-help-flag-", {"help", "version"}},
  };
  for (const auto& [prefijo, palabras] : familias)
    for (const std::string& palabra : palabras) EXPECT_TRUE(ids.count(prefijo + palabra)) << prefijo + palabra;

  // Help texts follow the command tree: a sub-verb's parent verb and an argument's verb
  // have their own entries.
  const auto tiene_verbo = [&](const std::string& camino) {
    // Tries every prefix that ends just before a hyphen: for "a-b-c" first "a", then "a-b". One
    // hit is enough, so a verb that itself contains a hyphen is found too. A path without a hyphen
    // has no prefix to try and gives false.
    for (std::size_t corte = camino.find('-'); corte != std::string::npos; corte = camino.find('-', corte + 1))
      if (ids.count("pelmo-help-cmd-" + camino.substr(0, corte))) return true;
    return false;
  };
  for (const std::string& id : ids) {
    // Both prefixes are 15 characters long, so the path starts at index 15. An argument entry
    // always needs a verb; a command entry needs one only if another hyphen follows, so
    // "pelmo-help-cmd-a" stands alone while "pelmo-help-cmd-a-b" needs "pelmo-help-cmd-a".
    const bool con_verbo = id.starts_with("pelmo-help-arg-") ||
                           (id.starts_with("pelmo-help-cmd-") && id.find('-', 15) != std::string::npos);
    // The order of the condition matters: substr(15) throws on an identifier shorter than 15
    // characters, and the short circuit keeps such identifiers away from it.
    EXPECT_TRUE(!con_verbo || tiene_verbo(id.substr(15))) << id;
  }
}

using CatalogoResuelto = EstadoLimpio;

// Runs the real lookup on each message of each catalog, with a value for each variable that
// leer_catalogos found. A variable that function failed to collect would show up here as an
// unresolved reference.
TEST_F(CatalogoResuelto, EveryMessageResolvesToARealTextEverywhere) {
  const std::vector<Catalogo> catalogos = leer_catalogos();
  for (const Catalogo& c : catalogos) {
    for (const std::string& id : c.ids) {
      std::vector<Parametro> args;
      for (const std::string& nombre : c.placeholders.at(id)) args.push_back({nombre, std::string_view("7")});
      const std::string texto = resolver_en(c.locale, id, args);
      // A failed lookup answers with the identifier itself, so equality means that no text was
      // found.
      EXPECT_NE(texto, id) << c.locale;
      EXPECT_FALSE(texto.empty()) << c.locale << " " << id;
      // An argument that was not supplied is written as {$name} in the output, so this fragment
      // betrays one.
      EXPECT_EQ(texto.find("{$"), std::string::npos) << c.locale << " " << id << ": " << texto;
    }
  }
  // Catches what the text comparisons can't, such as a formatting error that still left a
  // plausible text.
  EXPECT_TRUE(avisos().empty());
}

// Pins whole texts, so rewording one of these messages in a catalog means changing this table as
// well. Marks such as %order% and %name% are plain text to Fluent and must come out unchanged,
// since no argument is given for them.
TEST_F(CatalogoResuelto, FixedTexts) {
  struct Caso {
    std::string_view locale, id;
    std::vector<Argumento> args;
    std::string_view texto;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"es-PE", "pelmo-lang-self", {}, "Español"},
           {"qu-PE", "pelmo-lang-self", {}, "Runasimi"},
           {"en-US", "pelmo-lang-self", {}, "English"},
           {"es-PE", "keldo-challenge-title", {}, "Un momento"},
           {"qu-PE", "keldo-challenge-title", {}, "Huk ratulla"},
           {"en-US", "keldo-challenge-title", {}, "One moment"},
           {"es-PE", "pelmo-login-wait", {{"s", "3"}}, "Demasiados intentos: esperá 3 s"},
           {"qu-PE", "pelmo-login-wait", {{"s", "3"}}, "Ancha achka kutita: 3 s suyay"},
           {"es-PE", "pelmo-shop-done", {}, "Pedido %order% recibido. Gracias."},
           {"en-US", "pelmo-shop-done", {}, "Order %order% received. Thank you."},
           {"en-US", "pelmo-shop-mail-new-body", {},
            "%name% (%contact%) placed an order:\n%lines%\nTotal: %total%\nNote: %note%"},
           {"es-PE", "pelmo-shop-mail-new-body", {},
            "%name% (%contact%) hizo un pedido:\n%lines%\nTotal: %total%\nNota: %note%"},
           {"qu-PE", "pelmo-shop-mail-new-body", {},
            "%name% (%contact%) mañakurqan:\n%lines%\nLlapan: %total%\nWillakuy: %note%"},
           {"en-US", "pelmo-def-route-no-slug", {{"type", "blog"}},
            "the route of type “blog” has no {slug}: all its entries would land on the same URL"},
           {"en-US", "pelmo-cli-published", {{"tree", "t"}, {"hash", "h"}, {"files", "2"}, {"blobs", "1"}},
            "published t h (2 files, 1 new blobs)"},
       }) {
    EXPECT_EQ(t_args_en(c.locale, c.id, c.args), c.texto) << c.locale << " " << c.id;
  }
  // Only a fragment is fixed here: the doubled braces must survive as literal text, though braces
  // open a placeable in Fluent. The rest of the message may change freely.
  EXPECT_NE(t_en("en-US", "pelmo-def-tpl-empty").find("empty `{{}}`"), std::string::npos);
  EXPECT_TRUE(avisos().empty());
}

}  // namespace
}  // namespace lokia_localize
