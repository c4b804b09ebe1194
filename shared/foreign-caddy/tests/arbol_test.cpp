/*
 * Checks the parser `leer` and the import expander `expandir` by comparing their results with
 * short expected texts. The two `pintar` overloads turn a parsed tree into such a text, source
 * lines included, so a table row can hold an input next to its tree. The first tests cover syntax,
 * errors, nesting and long tokens; the others feed the output of `leer` to `expandir` and check
 * the copies, the cut of cyclic imports and the size bounds.
 */
#include "foreign_caddy/arbol.hpp"

#include <gtest/gtest.h>

#include <string>

namespace foreign_caddy::arbol {
namespace {

// A tree written on one line: `nombre(arg|arg)@línea{…}`, directives separated by "; ".
std::string pintar(const std::vector<Directiva>& ds) {
  std::string s;
  for (const Directiva& d : ds) {
    if (!s.empty()) s += "; ";
    s += d.nombre + "(";
    for (std::size_t i = 0; i < d.args.size(); ++i) s += (i ? "|" : "") + d.args[i];
    s += ")@" + std::to_string(d.linea);
    // A directive without a block prints no braces, while one with an empty block would print
    // `{}`, so the rows can tell the two apart.
    if (d.bloque) s += "{" + pintar(*d.bloque) + "}";
  }
  return s;
}

// The whole file: globals, then each site as `[dir|dir]@línea{…}`, then each snippet.
std::string pintar(const Archivo& a) {
  std::string s = "G{" + pintar(a.globales) + "}";
  for (const BloqueSitio& b : a.sitios) {
    s += " [";
    for (std::size_t i = 0; i < b.direcciones.size(); ++i) s += (i ? "|" : "") + b.direcciones[i];
    s += "]@" + std::to_string(b.linea) + "{" + pintar(b.directivas) + "}";
  }
  for (const auto& [nombre, ds] : a.fragmentos) s += " (" + nombre + "){" + pintar(ds) + "}";
  return s;
}

TEST(Leer, ReadsTheSyntaxIntoATree) {
  struct Caso {
    std::string texto;
    std::string arbol;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"", "G{}"},
           {"\n# sólo un comentario\n\n", "G{}"},
           {"a.com {\nrespond \"hello world\" 200\n}", "G{} [a.com]@1{respond(hello world|200)@2}"},
           {"a.com {\nrespond \"\"\n}", "G{} [a.com]@1{respond()@2}"},
           {"a.com {\nx \"{\"\n}", "G{} [a.com]@1{x({)@2}"},
           {"example.com{\n", "G{} [example.com{]@1{}"},
           {"a.com {\nfile_server {}\n{}\n}", "G{} [a.com]@1{file_server()@2}"},
           {"a.com {\nhandle {\nrespond 200 }\n}", "G{} [a.com]@1{handle()@2{respond(200)@3}}"},
           {"a.com {\nrespond 200 # done\nrespond a#b\nrespond \"a\"#b\n}",
            "G{} [a.com]@1{respond(200)@2; respond(a#b)@3; respond(a#b)@4}"},
           {"a.com {\nab\"c d\"e f\n}", "G{} [a.com]@1{abc de(f)@2}"},
           {"a.com {\nx \"a\\\"b\\c\"\n}", "G{} [a.com]@1{x(a\"b\\c)@2}"},
           {"a.com {\nx `a\\\"b`\n}", "G{} [a.com]@1{x(a\\\"b)@2}"},
           {"a.com {\nx \"uno\ndos\" y\nz\n}", "G{} [a.com]@1{x(uno\ndos|y)@2; z()@4}"},
           {"a.com {\nab\\\ncd e\n}", "G{} [a.com]@1{abcd(e)@3}"},
           {"a.com {\nab\\\r\ncd\n}", "G{} [a.com]@1{abcd()@3}"},
           {"a.com {\nx \"}\" `{`\n}", "G{} [a.com]@1{x(}|{)@2}"},
           {"a.com {\n\tx\ty\r\n}", "G{} [a.com]@1{x(y)@2}"},
           {"a.com {\nx\vy\n}", "G{} [a.com]@1{x\vy()@2}"},
           {"{ debug }\na.com {\n}", "G{debug()@1} [a.com]@2{}"},
           {"\n{\n  email a@b.c\n}\n", "G{email(a@b.c)@3}"},
           {"{ admin off\nemail x }", "G{admin(off)@1; email(x)@2}"},
           {"example.com\nroot * /srv\nfile_server\n", "G{} [example.com]@1{root(*|/srv)@2; file_server()@3}"},
           {"{\ndebug\n}\nexample.com\nrespond 1\n", "G{debug()@2} [example.com]@4{respond(1)@5}"},
           {"a.com, , b.com {\n}", "G{} [a.com|b.com]@1{}"},
           {"a.com,b.com c.com {\n}", "G{} [a.com|b.com|c.com]@1{}"},
           {"(common) {\nheader X 1\n}\n() {\n}\n( common ) {\n}",
            "G{} [(|common|)]@6{} ()>{} (common){header(X|1)@2}"},
           {"(s) {\na\n}\n(s) {\nb\n}", "G{} (s){b()@5}"},
       }) {
    auto a = leer(c.texto);
    ASSERT_TRUE(a) << c.texto << " → " << mensaje(a.error());
    std::string esperado = c.arbol;
    // "()>" marks the snippet with the empty name, which prints as "()".
    if (auto p = esperado.find("()>"); p != std::string::npos) esperado.replace(p, 3, "()");
    EXPECT_EQ(pintar(*a), esperado) << c.texto;
  }
}

TEST(Leer, FailsAtTheFirstErrorWithItsLine) {
  struct Caso {
    std::string texto;
    std::size_t linea;
    std::string mensaje;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           {"a.com {\nrespond \"abierta\n\n", 2, "comilla sin cerrar"},
           {"a.com {\nrespond `cruda\n}", 2, "comilla cruda sin cerrar"},
           {"a.com {\nroute { respond 200 }\n}", 2, "lo que sigue a `{` va en la línea siguiente"},
           {"a.com {\nroute { {\n}\n}", 2, "lo que sigue a `{` va en la línea siguiente"},
           {"a.com {\nrespond 200\n", 1, "bloque sin cerrar"},
           {"a.com {", 1, "bloque sin cerrar"},
           {"a.com {\nhandle {\n", 2, "bloque sin cerrar"},
           {"a.com {\n{\n}\n}", 2, "bloque sin nombre"},
           {"}\n", 1, "`}` de más"},
           {"a.com {\n}\n}", 3, "`}` de más"},
           {"{ a }\n\n{\nx y\n}\n", 5, "`}` de más"},
           {"a.com {\n}\nother.com\n", 3, "«other.com» sin bloque"},
           {"(s) {\n}\nb.com  c.com\n", 3, "«b.com c.com» sin bloque"},
           {"a.com\nrespond 1\n}\n", 3, "`}` de más"},
       }) {
    auto a = leer(c.texto);
    ASSERT_FALSE(a) << c.texto;
    EXPECT_EQ(a.error(), (ErrorCaddy{c.linea, c.mensaje})) << c.texto;
  }
  EXPECT_EQ(mensaje(ErrorCaddy{7, "bloque sin cerrar"}), "línea 7: bloque sin cerrar");
}

TEST(Leer, BlocksNestAtMostTheBoundAndNeverOverflowTheStack) {
  // The site's own block is the first level, so the loop that opens `h` starts at 1: anidado(2)
  // has `a.com {`, one `h {` and two closing braces.
  auto anidado = [](std::size_t niveles) {
    std::string t = "a.com {\n";
    for (std::size_t i = 1; i < niveles; ++i) t += "h {\n";
    t += "respond 1\n";
    for (std::size_t i = 0; i < niveles; ++i) t += "}\n";
    return t;
  };
  EXPECT_TRUE(leer(anidado(kLimiteAnidado)));
  auto hondo = leer(anidado(kLimiteAnidado + 1));
  ASSERT_FALSE(hondo);
  EXPECT_EQ(hondo.error().linea, kLimiteAnidado + 1);
  EXPECT_EQ(hondo.error().mensaje, "bloques anidados a más de 128 niveles");
  EXPECT_FALSE(leer(anidado(100'000)));
  // Open blocks with nothing closing them, and braces alone, stay flat and fail cleanly.
  EXPECT_FALSE(leer(std::string("a.com {\n") + std::string(300'000, '{')));
  std::string llaves = "a.com {\n}\n";
  for (int i = 0; i < 100'000; ++i) llaves += "{\n";
  EXPECT_TRUE(leer(llaves));
}

TEST(Leer, KeepsAHugeTokenWhole) {
  const std::string grande(10 << 20, 'x');
  auto a = leer("a.com {\nrespond " + grande + "\n}");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->sitios.at(0).directivas.at(0).args.at(0).size(), grande.size());
}

TEST(Expandir, InsertsSnippetsAndCutsCycles) {
  struct Caso {
    std::string texto;
    std::string sitio;
  };
  // The expected result of a snippet that imports itself between A and B. Sixteen nested copies
  // are made: sixteen A, then the innermost import left as written, then sixteen B as the levels
  // close.
  const std::string dieciseis = [] {
    std::string s;
    for (int i = 0; i < 16; ++i) s += "A()@2; ";
    s += "import(s)@3";
    for (int i = 0; i < 16; ++i) s += "; B()@4";
    return s;
  }();
  for (const Caso& c : std::initializer_list<Caso>{
           {"(c) {\nheader X 1\n}\na.com {\nimport c extra\nrespond 1\n}", "header(X|1)@2; respond(1)@6"},
           {"(c) {\nheader X 1\n}\na.com {\nimport missing\nimport\n}", "import(missing)@5; import()@6"},
           {"(c) {\nx\n}\na.com {\nhandle {\nimport c\n}\n}", "handle()@5{x()@2}"},
           {"(c) {\nx\n}\na.com {\nimport c {\ny\n}\n}", "x()@2"},
           {"(s) {\nA\nimport s\nB\n}\na.com {\nimport s\n}", dieciseis},
           {"(c) {\nuno\n}\n(c) {\ndos\n}\na.com {\nimport c\n}", "dos()@5"},
       }) {
    auto leido = leer(c.texto);
    ASSERT_TRUE(leido) << c.texto;
    auto a = expandir(*leido);
    ASSERT_TRUE(a) << c.texto;
    ASSERT_EQ(a->sitios.size(), 1u);
    EXPECT_EQ(pintar(a->sitios[0].directivas), c.sitio) << c.texto;
    EXPECT_EQ(a->fragmentos, leido->fragmentos);
  }
  // The global options and the snippets themselves are left as written.
  auto leido = leer("{\nimport c\n}\n(c) {\nimport c\n}\n");
  ASSERT_TRUE(leido);
  auto a = expandir(*leido);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *leido);
}

TEST(Expandir, StopsAtTheBoundWhereImportsWouldMultiply) {
  // Four self-imports would make 4^16 copies; a chain of wide snippets of nothing would make
  // as many visits without a single copy.
  const std::string cuatro = "(s) {\nx\nimport s\nimport s\nimport s\nimport s\n}\na.com {\nrespond 1\nimport s\n}";
  // v0 is empty and each later snippet imports the one before it four times, so v15 leads to 4^15
  // visits of v0, over a thousand million. The chain is sixteen snippets deep, no deeper than a
  // self-import is followed, so the depth cut alone would not stop it.
  std::string vacios = "(v0) {\n}\n";
  for (int i = 1; i < 16; ++i) {
    vacios += "(v" + std::to_string(i) + ") {\n";
    for (int j = 0; j < 4; ++j) vacios += "import v" + std::to_string(i - 1) + "\n";
    vacios += "}\n";
  }
  vacios += "a.com {\nimport v15\n}";
  for (const std::string& texto : {cuatro, vacios}) {
    auto leido = leer(texto);
    ASSERT_TRUE(leido);
    auto a = expandir(*leido);
    ASSERT_FALSE(a);
    // The error names the import written in the site, which is its last directive in both texts,
    // not a line inside a snippet.
    EXPECT_EQ(a.error().linea, leido->sitios[0].directivas.back().linea);
    EXPECT_EQ(a.error().mensaje, "los snippets importados pasan de 100000 directivas");
  }
}

TEST(Expandir, StopsAtTheByteBoundWhereLargeSnippetsWouldMultiply) {
  // A 1 MiB snippet imported 100 times stays far below the directive count; its copies would
  // not stay below the byte bound, so the import that crosses it is named.
  std::string texto = "(s) {\nrespond " + std::string(1 << 20, 'x') + "\n}\na.com {\n";
  for (int i = 0; i < 100; ++i) texto += "import s\n";
  texto += "}";
  auto leido = leer(texto);
  ASSERT_TRUE(leido);
  auto a = expandir(*leido);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().linea, leido->sitios[0].directivas.at(kLimiteBytesExpandidos / ((1 << 20) + 7)).linea);
  EXPECT_EQ(a.error().mensaje, "los snippets importados pasan de 64 MiB");
  // Up to the bound the copies are made.
  leido->sitios[0].directivas.resize(10);
  a = expandir(*leido);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->sitios[0].directivas.size(), 10u);
}

}  // namespace
}  // namespace foreign_caddy::arbol
