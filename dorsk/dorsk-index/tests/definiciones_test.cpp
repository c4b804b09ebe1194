/*
 * Checks definition records from source to bytes: snippets go through `extraer_definiciones` and
 * are compared by name, visibility, text and hashes, then a list is encoded, decoded and damaged.
 * The snippets run through the real parser, so a grammar that renames its nodes or fields can
 * break these expectations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorsk_index/definiciones.hpp"

namespace {

using dorsk_core::parse::Dialect;
using dorsk_index::Definiciones;
using dorsk_index::extraer_definiciones;

struct Esperada {
  std::string nombre;
  bool publica;
  friend bool operator==(const Esperada&, const Esperada&) = default;
};

// Drops hashes, path and text, so the table below pins only names, visibility and document order.
std::vector<Esperada> resumen(const Definiciones& defs) {
  std::vector<Esperada> r;
  for (const auto& d : defs) r.push_back({d.nombre, d.publica});
  return r;
}

TEST(ExtraerDefiniciones, NamesAndVisibilityPerDialect) {
  struct Caso {
    Dialect d;
    std::string_view texto;
    std::vector<Esperada> esperadas;
  };
  // Containers without a name of their own leave no entry: the `impl` block and Go's grouped `type
  // ( ... )` are absent while their contents are listed. An exported TypeScript function still
  // counts as non-public.
  for (const Caso& c : std::initializer_list<Caso>{
           {Dialect::Rust, "mod m { pub fn a() {} }", {{"m", false}, {"a", true}}},
           {Dialect::Rust, "pub(super) fn b() {}", {{"b", false}}},
           {Dialect::Rust, "struct T;\nimpl T { fn f(&self) {} }", {{"T", false}, {"f", false}}},
           {Dialect::C, "static int f(void) { return 0; }", {{"f", false}}},
           {Dialect::C, "int g(void) { return 0; }", {{"g", true}}},
           {Dialect::C, "int *h(void) { return 0; }", {{"h", true}}},
           {Dialect::C, "typedef struct { int a; } P;", {{"P", false}}},
           {Dialect::Python, "class C:\n    def m(self): pass\n", {{"C", false}, {"m", false}}},
           {Dialect::Go, "package p\ntype (\n\tA int\n\tB string\n)\n", {{"A", false}, {"B", false}}},
           {Dialect::TypeScript, "interface I { x: number }\nexport function f() {}", {{"I", false}, {"f", false}}},
           {Dialect::JavaScript, "class K { m() {} }\nfunction* g() {}", {{"K", false}, {"m", false}, {"g", false}}},
           {Dialect::Python, "x = 1\n", {}},
           {Dialect::Rust, "", {}},
       }) {
    EXPECT_EQ(resumen(extraer_definiciones(c.d, "a/b", c.texto)), c.esperadas) << c.texto;
  }
}

TEST(ExtraerDefiniciones, TokenTextAndPath) {
  const Definiciones defs = extraer_definiciones(Dialect::Rust, "src/lib.rs", "fn a(){}");
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].texto, "fn a ( ) { }");
  EXPECT_EQ(defs[0].ruta, "src/lib.rs");
}

TEST(ExtraerDefiniciones, HashesTellKindsOfChangeApart) {
  // `at(0)` throws when nothing was extracted, which fails the test instead of reading past an
  // empty list.
  auto uno = [](std::string_view texto) { return extraer_definiciones(Dialect::Rust, "", texto).at(0); };
  const auto base = uno("fn f(a: i32) -> i32 { a + 1 }");
  const auto cuerpo = uno("fn f(a: i32) -> i32 { a + 2 }");
  // The function and its parameter are renamed together with the use in the body, so only the
  // alpha hash may stay equal.
  const auto nombres = uno("fn g(b: i32) -> i32 { b + 1 }");
  const auto comentario = uno("// nota\nfn f(a: i32) -> i32 {\n    a + 1 // uno\n}");
  EXPECT_EQ(base.firma, cuerpo.firma);
  EXPECT_NE(base.hash, cuerpo.hash);
  EXPECT_EQ(base.hash_alfa, nombres.hash_alfa);
  EXPECT_NE(base.hash, nombres.hash);
  EXPECT_NE(base.firma, nombres.firma);
  EXPECT_EQ(base.hash, comentario.hash);
  EXPECT_EQ(base.hash_alfa, comentario.hash_alfa);
  EXPECT_EQ(base.firma, comentario.firma);
  // Kinds without a body keep firma equal to hash.
  const auto tipo = extraer_definiciones(Dialect::Rust, "", "struct S { a: u8 }").at(0);
  EXPECT_EQ(tipo.firma, tipo.hash);
}

TEST(ExtraerDefiniciones, SyntaxErrorsDoNotStopTheExtraction) {
  const Definiciones defs = extraer_definiciones(Dialect::Python, "", "def f():\n    return )\n\ndef g(): pass\n");
  std::vector<std::string> nombres;
  for (const auto& d : defs) nombres.push_back(d.nombre);
  // Only `g` is required; what becomes of the broken `f` is left open.
  EXPECT_NE(std::find(nombres.begin(), nombres.end(), "g"), nombres.end());
}

TEST(DefIndexada, EncodingRoundTripsAndRefusesDamage) {
  // `static int h;` is a declaration, a kind that is not listed, so the list holds just `g`.
  Definiciones defs = extraer_definiciones(Dialect::C, "x.c", "int g(void) { return 0; }\nstatic int h;");
  ASSERT_FALSE(defs.empty());
  base::binario::Escritor e;
  dorsk_index::escribir(e, defs);
  const base::Bytes bytes = e.datos();
  // Count, three raw hashes, the public byte, then the texts.
  ASSERT_EQ(bytes[0], defs.size());
  // Byte 0 is the count, so the hashes fill bytes 1 to 96, `publica` is at 97, the name's length
  // at 98 and `g` itself at 99.
  EXPECT_EQ(bytes[1 + 96], 1);
  EXPECT_EQ(bytes[1 + 97], 1);
  EXPECT_EQ(bytes[1 + 98], 'g');
  base::binario::Lector l(bytes);
  auto leidas = dorsk_index::leer_definiciones(l);
  ASSERT_TRUE(leidas);
  EXPECT_EQ(*leidas, defs);

  // The missing byte belongs to `texto`, the last field written.
  base::binario::Lector corto(base::VistaBytes(bytes).first(bytes.size() - 1));
  EXPECT_EQ(dorsk_index::leer_definiciones(corto).error(), base::binario::ErrorBinario::Truncado);
  base::Bytes malo = bytes;
  // 0xFF cannot occur in UTF-8, and the length before it is intact, so the content is what fails.
  malo[1 + 98] = 0xFF;
  base::binario::Lector l2(malo);
  EXPECT_EQ(dorsk_index::leer_definiciones(l2).error(), base::binario::ErrorBinario::Utf8Invalido);
}

}  // namespace
