/*
 * Tests extension lookup, parsing and both printers on short sources. Parsed trees are checked for
 * equality, for comment and trivia fingerprints, and for printing back byte for byte. Hand-built
 * nodes then reach cases that parsing does not readily give: synthetic nodes, borrowed trivia,
 * unknown sources and broken UTF-8. Spans are byte offsets into a list of sources, so each
 * faithful print must receive the list that the nodes' source indexes refer to.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorsk_core/ast.hpp"
#include "dorsk_core/parse.hpp"

namespace {

using dorsk_core::ast::a_fuente;
using dorsk_core::ast::a_fuente_fiel;
using dorsk_core::ast::Origen;
using dorsk_core::ast::SemanticNode;
using dorsk_core::parse::Dialect;
using dorsk_core::parse::detect_by_extension;
using dorsk_core::parse::ParseError;

// A failed parse is recorded without stopping the test, and an empty node stands in for the tree.
SemanticNode analizar(Dialect d, std::string_view texto) {
  auto r = d.parse(texto);
  EXPECT_TRUE(r.ok()) << texto;
  return r.ok() ? std::move(r).valor() : SemanticNode{};
}

// Passes a single source, so only spans with source index 0 can be read.
std::string fiel(const SemanticNode& n, std::string_view texto) {
  const std::string_view fuentes[] = {texto};
  return a_fuente_fiel(n, fuentes);
}

// Letter case is ignored ("RS", "Mjs"), but nothing is trimmed: "rs " with a space has no dialect.
TEST(DetectByExtension, KnownAndUnknownExtensions) {
  struct Caso {
    std::string_view ext;
    std::optional<Dialect> esperado;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"RS", Dialect::Rust}, {"Py", Dialect::Python}, {"PYI", Dialect::Python}, {"Mjs", Dialect::JavaScript},
           {"cjs", Dialect::JavaScript}, {"js", Dialect::JavaScript}, {"ts", Dialect::TypeScript}, {"go", Dialect::Go},
           {"H", Dialect::C}, {"c", Dialect::C}, {"tsx", std::nullopt}, {"jsx", std::nullopt}, {"cpp", std::nullopt},
           {"cc", std::nullopt}, {"hpp", std::nullopt}, {"", std::nullopt}, {"rs ", std::nullopt}, {"r", std::nullopt}}) {
    const auto d = detect_by_extension(c.ext);
    // Must be fatal: past it, a found dialect implies an expected one, so both dereferences below
    // are valid.
    ASSERT_EQ(d.has_value(), c.esperado.has_value()) << c.ext;
    if (d) {
      EXPECT_EQ(static_cast<int>(*d), static_cast<int>(*c.esperado)) << c.ext;
    }
  }
}

// Pins each dialect's number, so reordering the list fails here. 6 is the first byte past the last
// dialect.
TEST(Parse, DialectBytesAreStable) {
  EXPECT_EQ(Dialect::Rust, 0);
  EXPECT_EQ(Dialect::Python, 1);
  EXPECT_EQ(Dialect::TypeScript, 2);
  EXPECT_EQ(Dialect::JavaScript, 3);
  EXPECT_EQ(Dialect::Go, 4);
  EXPECT_EQ(Dialect::C, 5);
  EXPECT_FALSE(Dialect::desde_byte(6));
  EXPECT_EQ(*Dialect::desde_byte(4), Dialect::Go);
}

// Even with no input the root carries a text, empty but present, which is what the printer takes
// from a childless node.
TEST(Parse, EmptyTextIsARootWithoutChildren) {
  for (Dialect d : {Dialect::Rust, Dialect::Python, Dialect::TypeScript, Dialect::JavaScript, Dialect::Go, Dialect::C}) {
    const SemanticNode raiz = analizar(d, "");
    EXPECT_TRUE(raiz.hijos.empty());
    ASSERT_TRUE(raiz.texto);
    EXPECT_EQ(*raiz.texto, "");
    EXPECT_EQ(raiz.inicio_cola, 0u);
    EXPECT_EQ(raiz.fin, 0u);
    EXPECT_EQ(raiz.huella_comentarios, 0u);
    EXPECT_EQ(raiz.huella_trivia, 0u);
    EXPECT_EQ(fiel(raiz, ""), "");
  }
}

// With no child to attach to, the comment goes into the root's own text instead of a fingerprint.
TEST(Parse, CommentOnlyTextIsTheRootsLeafText) {
  const std::string texto = "// solo un comentario\n";
  const SemanticNode raiz = analizar(Dialect::Rust, texto);
  EXPECT_TRUE(raiz.hijos.empty());
  ASSERT_TRUE(raiz.texto);
  EXPECT_NE(raiz.texto->find("solo un comentario"), std::string::npos);
  EXPECT_EQ(fiel(raiz, texto), texto);
}

TEST(Parse, TrailingCommentIsTheRootsTailAndLeadingOneAFingerprint) {
  const std::string sin = "fn a() {}\n";
  const std::string cola = "fn a() {}\n// fin\n";
  const std::string antes = "// hola\nfn a() {}\n";
  const SemanticNode s = analizar(Dialect::Rust, sin);
  const SemanticNode c = analizar(Dialect::Rust, cola);
  const SemanticNode a = analizar(Dialect::Rust, antes);
  ASSERT_EQ(c.hijos.size(), 1u);
  // "fn a() {}" takes bytes 0 to 8, so the tail starts at 9 and includes the newline before the
  // comment.
  EXPECT_EQ(cola.substr(c.inicio_cola), "\n// fin\n");
  EXPECT_EQ(c.hijos[0].huella_comentarios, 0u);
  EXPECT_EQ(c.huella_comentarios, 0u);
  // Equality ignores comments on either side; only the fingerprints tell a leading one apart, on
  // the child and on the root.
  EXPECT_EQ(s, c);
  EXPECT_EQ(s, a);
  EXPECT_NE(a.hijos[0].huella_trivia, 0u);
  EXPECT_NE(a.hijos[0].huella_comentarios, 0u);
  EXPECT_NE(a.huella_comentarios, 0u);
  EXPECT_EQ(fiel(c, cola), cola);
  EXPECT_EQ(fiel(a, antes), antes);
}

// Spacing and blank lines change neither equality nor the comment fingerprint; a comment changes
// only the fingerprint.
TEST(Parse, BlanksDoNotCountCommentsOnlyInFingerprints) {
  const SemanticNode a = analizar(Dialect::Python, "def f(a):\n    return a+1\n");
  const SemanticNode b = analizar(Dialect::Python, "def f( a ) :\n\n    return a + 1\n");
  const SemanticNode c = analizar(Dialect::Python, "def f(a):\n    # nota\n    return a+1\n");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.huella_comentarios, b.huella_comentarios);
  EXPECT_EQ(a, c);
  EXPECT_NE(a.huella_comentarios, c.huella_comentarios);
}

TEST(Parse, SyntaxErrorsStayInTheTree) {
  const std::string texto = "fn (";
  const SemanticNode raiz = analizar(Dialect::Rust, texto);
  // Walks the tree with an explicit stack of pointers into raiz, which stay valid because the tree
  // is not changed meanwhile.
  std::vector<const SemanticNode*> pila{&raiz};
  bool error = false;
  while (!pila.empty()) {
    const SemanticNode* n = pila.back();
    pila.pop_back();
    error = error || n->kind == "ERROR";
    for (const SemanticNode& h : n->hijos) pila.push_back(&h);
  }
  EXPECT_TRUE(error);
  EXPECT_EQ(fiel(raiz, texto), texto);
}

TEST(Parse, NoGrammarIsRefused) {
  EXPECT_EQ(dorsk_core::parse::parse_with(nullptr, "x").error(), ParseError::LenguajeRechazado);
}

TEST(Parse, RefusesTextsOf4GiBAndTreesTooDeep) {
  // Never read: the size alone is refused before parsing.
  const char byte = 0;
  // 2^32 is the first length that no longer fits 32 bits. The view claims that size over a single
  // byte, so any read beyond it would be out of bounds.
  EXPECT_EQ(Dialect(Dialect::C).parse(std::string_view(&byte, std::size_t{1} << 32)).error(), ParseError::SinArbol);

  const std::size_t n = dorsk_core::ast::kProfundidadMaxima;
  // n nested lists, plus the nodes around them, go past the depth limit. The 100-level text below
  // shows that nesting alone is not refused.
  const std::string hondo = "x = " + std::string(n, '[') + std::string(n, ']') + "\n";
  EXPECT_EQ(Dialect(Dialect::Python).parse(hondo).error(), ParseError::SinArbol);
  const std::string llano = "x = " + std::string(100, '[') + std::string(100, ']') + "\n";
  EXPECT_TRUE(Dialect(Dialect::Python).parse(llano).ok());
}

TEST(AFuente, TokensJoinedBySingleSpaces) {
  const SemanticNode raiz = analizar(Dialect::Python, "x  =  1\n");
  EXPECT_EQ(a_fuente(raiz), "x = 1");
  SemanticNode vacio{.kind = "string_content", .texto = std::string()};
  EXPECT_EQ(a_fuente(vacio), "");
  // 0xFF cannot occur in UTF-8, so the leaf is repaired to U+FFFD, the bytes EF BF BD.
  SemanticNode malo{.kind = "identifier", .texto = std::string("a\xff")};
  EXPECT_EQ(a_fuente(malo), "a\xEF\xBF\xBD");
}

TEST(Rendir, ModifiedAndSyntheticNodesPrintFromChildren) {
  const std::string texto = "let a = [1,  2, 3];";
  SemanticNode raiz = analizar(Dialect::JavaScript, texto);
  const std::string_view fuentes[] = {texto};
  raiz.modificado = true;
  // Marking the statement too forces the print one level further down, where the double space
  // before 2 must come back from trivia.
  raiz.hijos[0].modificado = true;
  EXPECT_EQ(a_fuente_fiel(raiz, fuentes), texto);

  // A node of unknown source prints from its leaves, a space between tokens.
  SemanticNode perdido = dorsk_core::ast::con_fuente(raiz, 7);
  // With the flag cleared, only the unreadable source 7 can stop the root's span from being
  // copied.
  perdido.modificado = false;
  EXPECT_EQ(a_fuente_fiel(perdido, fuentes), "let a = [ 1 , 2 , 3 ] ;");

  // A synthetic child brings no trivia: one space unless the output ends in white space.
  SemanticNode sint{.kind = "identifier", .texto = std::string("b"), .origen = Origen::sintetico()};
  SemanticNode padre{.kind = "p", .modificado = true};
  padre.hijos = {SemanticNode{.kind = "x", .texto = std::string("a"), .origen = Origen::sintetico()}, sint};
  EXPECT_EQ(a_fuente_fiel(padre, fuentes), "a b");
}

TEST(Rendir, SpanReadersFollowTheOrigin) {
  using dorsk_core::ast::cola;
  using dorsk_core::ast::Tramo;
  using dorsk_core::ast::tramo_intacto;
  using dorsk_core::ast::trivia_previa;
  const std::string_view fuentes[] = {"ab  cd", "/* x */ é"};
  // In "ab  cd" bytes 2 and 3 are the trivia, 4 and 5 the node "cd", and the tail from 5 is "d".
  SemanticNode n{.kind = "k", .inicio_trivia = 2, .inicio = 4, .inicio_cola = 5, .fin = 6};
  EXPECT_EQ(trivia_previa(n, fuentes), "  ");
  EXPECT_EQ(tramo_intacto(n, fuentes), "cd");
  EXPECT_EQ(cola(n, fuentes), "d");
  // Tramo takes start, source, end: bytes 0 to 7 of source 1.
  n.origen = Origen::prestada(Tramo{0, 1, 7});
  EXPECT_EQ(trivia_previa(n, fuentes), "/* x */");
  // An end inside a UTF-8 sequence, or a source that is not there, yields nothing.
  n.origen = Origen::prestada(Tramo{0, 1, 9});
  EXPECT_FALSE(trivia_previa(n, fuentes));
  n.origen = Origen::prestada(Tramo{0, 2, 1});
  EXPECT_FALSE(trivia_previa(n, fuentes));
  n.modificado = true;
  EXPECT_FALSE(tramo_intacto(n, fuentes));
  // Neither the edit nor borrowed trivia takes the tail away; only a synthetic origin does.
  EXPECT_EQ(cola(n, fuentes), "d");
  n.origen = Origen::sintetico();
  EXPECT_FALSE(trivia_previa(n, fuentes));
  EXPECT_FALSE(cola(n, fuentes));
  // Sealing leaves synthetic nodes alone.
  n.hijos.push_back(SemanticNode{.kind = "h"});
  // The walk still goes through the synthetic node: it keeps source 0 while its child receives 2.
  dorsk_core::ast::sellar(n, 2);
  EXPECT_EQ(n.fuente, 0);
  EXPECT_EQ(n.hijos[0].fuente, 2);
}

}  // namespace
