// Random pages, change lists and JSON texts (fixed seeds, bounded counts): nothing may crash or
// leak (the ASan/UBSan build runs these too), and sanitized markup read back by a browser's
// parser must not grow an element the sanitizer removes or an event handler.
#include <gtest/gtest.h>

#include <random>

#include "pelmo_espejo/cambios.hpp"
#include "pelmo_espejo/dom.hpp"

namespace pelmo_espejo::dom {
namespace {

// Pages are drawn by index from this list, so adding or moving an entry changes the pages every
// seed produces.
constexpr std::string_view kPiezas[] = {
    "<p>", "</p>", "<div class=x>", "</div>", "<svg>", "</svg>", "<math>", "<mtext>", "<mglyph>", "<style>",
    "</style>", "<script>", "</script>", "<table>", "<tr>", "<td>", "</table>", "<form>", "</form>", "<template>",
    "</template>", "<noscript>", "</noscript>", "<a href=\"javascript:x\">", "</a>", "<img src=x onerror=y>",
    "<title>", "</title>", "<foreignObject>", "<desc>", "<select>", "<option>", "<textarea>", "<xmp>", "<iframe>",
    "<!--", "-->", "<![CDATA[", "]]>", "&lt;", "&amp;", "&#0;", "&#xD800;", "\"", "'", "=", " ", "\n", "a", "b",
    "<", ">", "/", "\xff", "\xc3", "\xa9", "\0", "<body>", "<frameset>", "<plaintext>", "<use xlink:href=#i>",
    "<p style=\"color:red;behavior:x\">", "<b>", "</b>", "<i>", "</i>", "<li>", "<h1>"};

// Joins 0 to 60 pieces, about one in eight being a single byte of any value, so tags come
// unbalanced and UTF-8 comes broken. The generator is taken by reference: each page continues the
// sequence of the last.
std::string pagina_al_azar(std::mt19937& g) {
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, 60)(g);
  for (int i = 0; i < n; ++i) {
    if (g() % 8 == 0)
      s += static_cast<char>(g() % 256);
    else
      s += kPiezas[g() % std::size(kPiezas)];
  }
  return s;
}

// No removed element and no handler anywhere below the node.
void sin_nada_activo(const Nodo& n, const std::string& origen) {
  // Goes down through the children and reports each finding with the page it came from, which is
  // enough to repeat the case.
  for (const NodoPtr& h : n.hijos()) {
    if (h->tipo != foreign_html::Tipo::Elemento) continue;
    EXPECT_FALSE(elemento_quitado(*h)) << h->nombre << " in " << origen;
    for (const Atributo& a : h->atributos) EXPECT_FALSE(a.nombre.starts_with("on")) << a.nombre << " in " << origen;
    sin_nada_activo(*h, origen);
  }
}

TEST(Azar, SanitizedMarkupStaysInertWhenReadBack) {
  std::mt19937 g(20261214);
  for (int k = 0; k < 3000; ++k) {
    const std::string entrada = pagina_al_azar(g);
    // The explicit body tag makes the parser ignore a later frameset, so random input cannot leave
    // the document without a body.
    NodoPtr doc = parsear("<!DOCTYPE html><body>" + entrada);
    NodoPtr body = buscar(doc, "body");
    ASSERT_TRUE(body);
    dom::sanear(*body);
    // The check runs on a second parse of this text and not on the sanitized tree, because markup
    // can be read back as a different tree from the one that was written.
    const std::string limpio = foreign_html::serializar_hijos(*body, foreign_html::Scripts::Encendidos);
    NodoPtr leido = buscar(parsear("<!DOCTYPE html><body>" + limpio), "body");
    ASSERT_TRUE(leido);
    sin_nada_activo(*leido, entrada);
    // The helper's EXPECT does not end the test, so this stops at the first bad page instead of
    // flooding the output.
    if (HasFailure()) return;
  }
}

// The editable view of a random page is what a second parse gives back, with no handler, no
// script but the editor's and no `data:` document.
TEST(Azar, EditableViewsAreStableAndInert) {
  std::mt19937 g(20261215);
  for (int k = 0; k < 2000; ++k) {
    // The iframe in the middle gives the `data:` check below something to look for in nearly any
    // page, whatever the random halves hold.
    const std::string entrada = pagina_al_azar(g) + "<iframe src=data:x>" + pagina_al_azar(g);
    const std::string vista = para_editar("<!DOCTYPE html><body>" + entrada, "/", "", "", "{}");
    // The view must be a fixed point: parsing and serializing it again gives the same bytes.
    EXPECT_EQ(dom::serializar(*parsear(vista)), vista) << entrada;
    NodoPtr leido = parsear(vista);
    // Walks the tree with its own stack and collects scripts over the whole document, not just the
    // body.
    std::vector<NodoPtr> pila{leido};
    int scripts = 0;
    while (!pila.empty()) {
      NodoPtr n = std::move(pila.back());
      pila.pop_back();
      if (n->tipo == foreign_html::Tipo::Elemento) {
        scripts += n->nombre == "script";
        for (const Atributo& a : n->atributos) {
          EXPECT_FALSE(a.nombre.starts_with("on")) << a.nombre << " in " << entrada;
          EXPECT_FALSE(a.valor.starts_with("data:") && n->nombre == "iframe") << entrada;
        }
      }
      for (const NodoPtr& h : n->hijos()) pila.push_back(h);
      // A template's content hangs from `contenido` and not from the children, so it has to be
      // pushed separately.
      if (n->contenido) pila.push_back(n->contenido);
    }
    EXPECT_LE(scripts, 2) << entrada;
    if (HasFailure()) return;
  }
}

TEST(Azar, ChangeListsAndJsonNeverBreakAnything) {
  std::mt19937 g(7);
  const char* ops[] = {"delete", "duplicate", "move_up", "move_down", "retag", "explode"};
  const char* tags[] = {"p", "h2", "ul", "div", ""};
  const char* nombres[] = {"class", "href", "style", "onclick", "data-x", "src", "Title", "x y"};
  for (int k = 0; k < 400; ++k) {
    // The fixed start gives short paths such as [0,1] or [0,2,0] something to land on, so a good
    // share of the changes get past the path check.
    const std::string pagina = "<body><div><p>a</p><p>b</p><ul><li>c</li></ul></div><p>d</p>" + pagina_al_azar(g);
    std::vector<Cambio> cambios(g() % 6);
    for (Cambio& c : cambios) {
      // Paths have 0 to 3 steps with indexes 0 to 3, which includes the body itself and places
      // that do not exist.
      for (unsigned i = g() % 4; i > 0; --i) c.path.push_back(g() % 4);
      switch (g() % 3) {
        case 0:
          c.op = ops[g() % std::size(ops)];
          c.tag = tags[g() % std::size(tags)];
          break;
        case 1:
          c.html = pagina_al_azar(g);
          break;
        default:
          // About one value in three is null, which asks for the attribute to be removed.
          c.attrs.emplace_back(nombres[g() % std::size(nombres)],
                               g() % 3 ? std::optional(pagina_al_azar(g)) : std::nullopt);
      }
    }
    // A refusal is a normal outcome here; only a page that was accepted must still have a body.
    if (auto r = aplicar(pagina, cambios)) {
      NodoPtr doc = parsear(*r);
      EXPECT_TRUE(buscar(doc, "body"));
    }
    std::string json;
    const int n = std::uniform_int_distribution<int>(0, 40)(g);
    // Whole tokens and not random bytes, so that some texts get past the JSON syntax. `1e400` is
    // beyond the range of a double. The result is dropped: the call only has to return.
    constexpr std::string_view kJson[] = {"[", "]", "{", "}", ",", ":", "\"path\"", "\"html\"", "\"attrs\"", "\"op\"",
                                          "null", "0", "-1", "1e400", "\"x\"", "[0]", "true", "\"\\u0000\""};
    for (int i = 0; i < n; ++i) json += kJson[g() % std::size(kJson)];
    (void)leer_cambios(json);
  }
}

}  // namespace
}  // namespace pelmo_espejo::dom
