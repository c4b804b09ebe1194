/*
 * Pins the node hash and the alpha hash of definitions, the second of which ignores the names a
 * function gives to itself and to what it binds. Source text is parsed into a SemanticNode tree,
 * the definition is searched for in it, and its hash is compared with another hash or with a byte
 * stream built by hand. The hand-built streams fix the exact encoding, so a change of layout fails
 * there even when equal definitions still hash alike. The paired cases then fix which renamings
 * the alpha hash absorbs and which it does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "dorsk_core/alpha.hpp"
#include "dorsk_core/cas.hpp"
#include "dorsk_core/parse.hpp"

namespace {

using dorsk_core::alpha::hash_definition_alpha;
using dorsk_core::ast::SemanticNode;
using dorsk_core::cas::hash_node;
using dorsk_core::parse::Dialect;

// A failed parse is recorded as a non-fatal test failure and yields an empty node, so a search in
// the result finds nothing instead of reading an absent value.
SemanticNode analizar(Dialect d, std::string_view texto) {
  auto r = d.parse(texto);
  EXPECT_TRUE(r.ok()) << texto;
  return r.ok() ? std::move(r).valor() : SemanticNode{};
}

// The first node of one of `kinds`, in document order.
const SemanticNode* buscar(const SemanticNode& n, std::initializer_list<std::string_view> kinds) {
  // The node itself is tested before its children, which makes the walk pre-order. The returned
  // pointer points into `n`, so the caller must keep that tree alive while using it.
  for (std::string_view k : kinds) {
    if (n.kind == k) return &n;
  }
  for (const SemanticNode& h : n.hijos) {
    if (const SemanticNode* r = buscar(h, kinds)) return r;
  }
  return nullptr;
}

// The tree stays in a local variable because `def` points into it until the hash has been
// computed. One of the three kinds matches the outermost function in each dialect passed here.
// With no match the test fails and a default hash comes back.
dorsk_core::cas::ContentHash alfa(Dialect d, std::string_view texto) {
  const SemanticNode raiz = analizar(d, texto);
  const SemanticNode* def = buscar(raiz, {"function_definition", "function_item", "function_declaration"});
  EXPECT_TRUE(def) << texto;
  return def ? hash_definition_alpha(d, *def) : dorsk_core::cas::ContentHash{};
}

// The expected stream is the kind's length as eight little-endian bytes (10 for "identifier"), the
// kind, 0 for no field, 1 for text present, the text's length and bytes, and eight bytes for zero
// children. Setting `campo` must alter the hash, so a node's role in its parent counts.
TEST(HashNode, LeafIdentifierByteStream) {
  SemanticNode x{.kind = "identifier", .texto = std::string("x")};
  std::string flujo;
  // The explicit length of 8 is needed because a string built from the bare literal would stop at
  // the first zero byte.
  flujo += std::string("\x0A\0\0\0\0\0\0\0", 8) + "identifier";
  flujo += std::string("\x00\x01", 2) + std::string("\x01\0\0\0\0\0\0\0", 8) + "x";
  flujo += std::string(8, '\0');
  EXPECT_EQ(hash_node(x), base::blake3::hash(base::vista(flujo)));
  SemanticNode con_campo = x;
  con_campo.campo = "name";
  EXPECT_NE(hash_node(con_campo), hash_node(x));
}

// Both parses are compared from their first child, so the leading comment in `b` must not become a
// node of its own. Swapping the two lets in `c` leaves the same nodes in another order and has to
// change the hash.
TEST(HashNode, CommentsAndBlanksDoNotCountOrderDoes) {
  const SemanticNode a = analizar(Dialect::Rust, "fn f() {\n    let a = 1;\n    let b = 2;\n}\n");
  const SemanticNode b = analizar(Dialect::Rust, "// doc\nfn f() {\n\n  let a = 1; // uno\n        let b = 2;\n}\n");
  const SemanticNode c = analizar(Dialect::Rust, "fn f() {\n    let b = 2;\n    let a = 1;\n}\n");
  EXPECT_EQ(hash_node(a.hijos[0]), hash_node(b.hijos[0]));
  EXPECT_NE(hash_node(a.hijos[0]), hash_node(c.hijos[0]));
}

// The alpha byte stream is stored in definition records: this pins it for one small function.
TEST(HashDefinitionAlpha, ByteStreamOfAPythonFunction) {
  std::string flujo;
  // Lowest byte first: 5 becomes 05 followed by seven zero bytes, whatever the byte order of the
  // machine.
  auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) flujo += static_cast<char>(v >> (8 * i));
  };
  auto texto = [&](std::string_view t) {
    u64(t.size());
    flujo += t;
  };
  auto header = [&](std::string_view kind, std::string_view campo) {
    texto(kind);
    if (campo.empty()) {
      flujo += '\0';
    } else {
      flujo += '\1';
      texto(campo);
    }
  };
  // An anonymous token has its own kind as text, so "def" is written twice: 3, "def", 0 for no
  // field, 1 for text, 3, "def", then zero children.
  auto hoja = [&](std::string_view kind) {  // an anonymous leaf by the general walk
    header(kind, "");
    flujo += '\1';
    texto(kind);
    u64(0);
  };
  header("function_definition", "");
  flujo += '\0';
  // The five children are `def`, the name, the parameters, the colon and the block. Each count
  // must match the entries written below it.
  u64(5);
  hoja("def");
  header("identifier", "name");  // literal writer, name removed
  flujo += '\0';
  u64(0);
  header("parameters", "parameters");
  flujo += '\0';
  u64(3);
  hoja("(");
  // The parameter `a` is written without its text: 0, then the tag 2 for a name being bound, then
  // zero children.
  header("identifier", "");
  flujo += std::string("\0\2", 2);
  u64(0);
  hoja(")");
  hoja(":");
  header("block", "body");
  flujo += '\0';
  u64(1);
  header("return_statement", "");
  flujo += '\0';
  u64(2);
  hoja("return");
  // The use of `a` carries the tag 3 and one eight-byte number more than the binding does: its
  // distance to the binding, 0 here because `a` is the innermost one.
  header("identifier", "");
  flujo += std::string("\0\3", 2);
  u64(0);
  u64(0);
  EXPECT_EQ(alfa(Dialect::Python, "def f(a): return a\n"), base::blake3::hash(base::vista(flujo)));
}

TEST(HashDefinitionAlpha, EqualPairs) {
  struct Caso {
    Dialect d;
    std::string_view a, b;
  };
  // In the first pair `b` is free and spelled alike, while `a` and `x` are both bound, so only
  // absorbed names differ. In the pair with defaults, `a` stays in `y=a` although the parameter
  // became `x`, because that default does not refer to the parameter.
  for (const Caso& c : std::initializer_list<Caso>{
           {Dialect::Python, "def f(a): return a + b\n", "def g(x): return x + b\n"},
           // The let initializer sees the parameter, the final x the let.
           {Dialect::Rust, "fn f(x: i32) -> i32 { let x = x; x }", "fn g(p: i32) -> i32 { let q = p; q }"},
           {Dialect::Rust, "fn f() { let c = |a, b| a; }", "fn f() { let c = |p, q| p; }"},
           {Dialect::Python, "def f(a, b=a): return b\n", "def f(x, y=a): return y\n"},
           {Dialect::Go, "func f(xs []int) { for i := range xs { use(i) } }",
            "func f(ys []int) { for j := range ys { use(j) } }"},
           {Dialect::JavaScript, "function f(n) { for (let i = 0; i < n; i++) { g(i); } }",
            "function h(m) { for (let k = 0; k < m; k++) { g(k); } }"},
           {Dialect::C, "int f(int a) { int b = a; return b; }", "int f(int x) { int y = x; return y; }"},
           {Dialect::Rust, "fn f(o: Option<i32>) -> i32 { match o { Some(x) => x, None => 0 } }",
            "fn f(p: Option<i32>) -> i32 { match p { Some(y) => y, None => 0 } }"},
       }) {
    EXPECT_EQ(alfa(c.d, c.a), alfa(c.d, c.b)) << c.a << " | " << c.b;
  }
}

TEST(HashDefinitionAlpha, DifferentPairs) {
  struct Caso {
    Dialect d;
    std::string_view a, b;
  };
  // In the second pair the final `y` is at distance 0 and the final `x` at distance 1, since the
  // let is bound inside the parameter. In the first pair, `b` is free on one side and bound on the
  // other.
  for (const Caso& c : std::initializer_list<Caso>{
           {Dialect::Python, "def f(a): return b\n", "def f(b): return b\n"},
           {Dialect::Rust, "fn f(x: i32) -> i32 { let y = x; y }", "fn f(x: i32) -> i32 { let y = x; x }"},
           // Distance 1 from the innermost binding versus distance 0.
           {Dialect::Rust, "fn f() { let c = |a, b| a; }", "fn f() { let c = |a, b| b; }"},
           // Defaults are resolved outside the function.
           {Dialect::Python, "def f(a, b=a): return b\n", "def f(x, b=x): return b\n"},
           // The loop condition and update of Go see the loop variable as a free name.
           {Dialect::Go, "func f(n int) { for i := 0; i < n; i++ { use(i) } }",
            "func f(n int) { for j := 0; j < n; j++ { use(j) } }"},
           // Under a pointer declarator the parameters are not collected.
           {Dialect::C, "int *f(int a) { return a; }", "int *f(int b) { return b; }"},
           // Uppercase names in a pattern bind nothing: X is a constant and a free name.
           {Dialect::Rust, "fn f(o: i32) -> i32 { match o { X => X } }", "fn f(o: i32) -> i32 { match o { Y => Y } }"},
       }) {
    EXPECT_NE(alfa(c.d, c.a), alfa(c.d, c.b)) << c.a << " | " << c.b;
  }
}

// One tree is hashed under three dialects, so any difference comes from the dialect argument and
// not from parsing. The Python result must differ, which shows that the argument does steer the
// walk.
TEST(HashDefinitionAlpha, TypeScriptHashesAsJavaScript) {
  const SemanticNode raiz = analizar(Dialect::JavaScript, "function f(a, ...r) { const b = a; return [b, r]; }");
  const SemanticNode& def = raiz.hijos[0];
  EXPECT_EQ(hash_definition_alpha(Dialect::TypeScript, def), hash_definition_alpha(Dialect::JavaScript, def));
  EXPECT_NE(hash_definition_alpha(Dialect::Python, def), hash_definition_alpha(Dialect::JavaScript, def));
}

TEST(HashDefinitionAlpha, NestedFunctionNamesAreRemovedOthersKept) {
  const SemanticNode raiz = analizar(Dialect::Python, "class C:\n    def m(self): pass\n");
  const SemanticNode copia = dorsk_core::alpha::anonimizar_nombres_def(raiz);
  const SemanticNode* clase = buscar(copia, {"class_definition"});
  const SemanticNode* metodo = buscar(copia, {"function_definition"});
  // A fatal assertion is used because the lines below dereference both pointers.
  ASSERT_TRUE(clase && metodo);
  EXPECT_EQ(*clase->hijos[1].texto, "C");
  // The name node stays in place with its field and loses only its text, so the positions of its
  // siblings do not move. Child 0 is the keyword and child 1 the name.
  EXPECT_EQ(metodo->hijos[1].campo, "name");
  EXPECT_FALSE(metodo->hijos[1].texto);
}

}  // namespace
