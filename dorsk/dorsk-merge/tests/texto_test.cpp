/*
 * Checks the merge that works on syntax trees, from source texts to the final text. A merge yields
 * three things that are tested together: a text without markers, a text with conflict blocks, and
 * a list of conflict records; the two texts must agree when the list is empty. Most cases run
 * through a table of exact outputs, while separate tests look into the records, the labels, broken
 * syntax and the choice between tree merge and line merge by file extension. One test also runs
 * git, to show a case where the line merge conflicts and the tree merge does not.
 */
#include "dorsk_merge/texto.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/prueba.hpp"

namespace dorsk_merge {
namespace {

using dorsk_core::parse::Dialect;

// Merges with the default labels. The helper returns a value, so it cannot use a fatal assertion;
// on failure it reports and hands back an empty result, so that the caller's comparisons fail too
// instead of reading a missing value.
ResultadoTexto fusionar_texto(Dialect d, std::string_view b, std::string_view l, std::string_view r) {
  auto res = merge_texto_con_rotulos(d, b, l, r);
  EXPECT_TRUE(res.ok());
  return res.ok() ? std::move(*res) : ResultadoTexto{};
}

// Every marker of a block starts its own line, as the working tree finds them.
void marcas_al_inicio_de_linea(const std::string& t) {
  for (std::string_view marca : {"<<<<<<<", "|||||||", "=======", ">>>>>>>"}) {
    for (std::size_t i = t.find(marca); i != std::string::npos; i = t.find(marca, i + 1))
      EXPECT_TRUE(i == 0 || t[i - 1] == '\n') << "marker inside a line at " << i << ":\n" << t;
  }
}

// The field marcado is the text with blocks. In rows without conflicts it must also equal the
// plain text, so one expected string covers both.
struct Caso {
  const char* nombre;
  Dialect dialecto;
  std::string base, izquierda, derecha;
  std::string marcado;
  std::size_t conflictos;
};

// The rows fix which differences the tree resolves by itself. Edits in separate functions, new
// functions with different names and a move combined with an edit merge cleanly, while two new
// functions with one name and different bodies conflict. The bytes that no side changed, blank
// lines and indentation included, must come through as they were.
TEST(MergeTexto, TheExamplesOfTheMerge) {
  const std::string dos_funciones = "use std::io;\n\nfn uno(a: i32) -> i32 {\n    let x = a + 1;\n    x * 2\n}\n\n"
                                    "fn dos(b: i32) -> i32 {\n    llamar(b, 3, 4)\n}\n\n// final\n";
  // Replaces the first occurrence in its own copy of the text. The searched part must be present:
  // find would otherwise return npos and replace would throw.
  const auto cambiar = [](std::string s, std::string_view de, std::string_view a) {
    return s.replace(s.find(de), de.size(), a);
  };
  // Conflicts are found in small nodes but written as whole lines. When one argument becomes 7 on
  // the left and 5 on the right, each section shows the full call with its indentation. Where the
  // function fills a single line, as in "fn f() { g(1) }", the block covers all of it, and a text
  // without a final line feed gets none after the closing marker. A statement deleted on one side
  // leaves that section empty, without a blank line.
  for (const Caso& c : std::initializer_list<Caso>{
           {"different functions edited: every other byte kept", Dialect::Rust, dos_funciones,
            cambiar(dos_funciones, "x * 2", "x * 3"), cambiar(dos_funciones, "llamar(b, 3, 4)", "llamar(b, 5, 4)"),
            cambiar(cambiar(dos_funciones, "x * 2", "x * 3"), "llamar(b, 3, 4)", "llamar(b, 5, 4)"), 0},
           {"one argument on both sides: three whole lines", Dialect::Rust, dos_funciones,
            cambiar(dos_funciones, "llamar(b, 3, 4)", "llamar(b, 7, 4)"),
            cambiar(dos_funciones, "llamar(b, 3, 4)", "llamar(b, 5, 4)"),
            cambiar(dos_funciones, "    llamar(b, 3, 4)\n",
                    "<<<<<<< izquierda\n    llamar(b, 7, 4)\n||||||| base\n    llamar(b, 3, 4)\n=======\n"
                    "    llamar(b, 5, 4)\n>>>>>>> derecha\n"),
            1},
           {"a deleted conflicted statement writes no line", Dialect::Rust, "fn f() {\n    a(1);\n    b();\n}\n",
            "fn f() {\n    b();\n}\n", "fn f() {\n    a(2);\n    b();\n}\n",
            "fn f() {\n<<<<<<< izquierda\n||||||| base\n    a(1);\n=======\n    a(2);\n>>>>>>> derecha\n    b();\n}\n", 1},
           {"the last block ends the text without a line feed", Dialect::Rust, "fn f() { g(1) }", "fn f() { g(2) }",
            "fn f() { g(3) }",
            "<<<<<<< izquierda\nfn f() { g(2) }\n||||||| base\nfn f() { g(1) }\n=======\nfn f() { g(3) }\n>>>>>>> derecha",
            1},
           {"A, B against A, X, B", Dialect::Python, "def f():\n    a = 1\n    b = 2\n",
            "def f():\n    a = 1\n    A()\n    B()\n    b = 2\n", "def f():\n    a = 1\n    A()\n    X()\n    B()\n    b = 2\n",
            "def f():\n    a = 1\n    A()\n    X()\n    B()\n    b = 2\n", 0},
           {"move and edit: once, at the new place, with the edit", Dialect::Python,
            "def a():\n    pass\n\ndef b():\n    pass\n\ndef c():\n    pass\n",
            "def b():\n    pass\n\ndef c():\n    pass\n\ndef a():\n    pass\n",
            "def a():\n    return 1\n\ndef b():\n    pass\n\ndef c():\n    pass\n",
            "def b():\n    pass\n\ndef c():\n    pass\n\ndef a():\n    return 1\n", 0},
           {"swap and edit: base order with the edit", Dialect::Rust, "fn f() {}\n\nfn g() {}\n",
            "fn g() {}\n\nfn f() {}\n", "fn f() { 1; }\n\nfn g() {}\n", "fn f() { 1; }\n\nfn g() {}\n", 0},
           {"the same new function on both sides once", Dialect::Rust, "fn a() {}\n", "fn a() {}\n\nfn b() {}\n",
            "fn a() {}\n\nfn b() {}\n", "fn a() {}\n\nfn b() {}\n", 0},
           {"different new functions at the end: both, left first", Dialect::Rust, "fn a() {}\n",
            "fn a() {}\n\nfn b() {}\n", "fn a() {}\n\nfn c() {}\n", "fn a() {}\n\nfn b() {}\n\nfn c() {}\n", 0},
           {"one name, two bodies: a block with an empty base", Dialect::Rust, "fn a() {}\n",
            "fn a() {}\n\nfn b() {}\n", "fn a() {}\n\nfn b() { 1; }\n",
            "fn a() {}\n\n<<<<<<< izquierda\nfn b() {}\n||||||| base\n=======\nfn b() { 1; }\n>>>>>>> derecha\n", 1},
           {"an attribute and its item merge as one", Dialect::Rust, "#[derive(Debug)]\nstruct S;\n\nfn f() {}\n",
            "#[derive(Debug, Clone)]\nstruct S;\n\nfn f() {}\n", "#[derive(Debug)]\nstruct S;\n\nfn f() { 1; }\n",
            "#[derive(Debug, Clone)]\nstruct S;\n\nfn f() { 1; }\n", 0},
           {"new items at the start borrow a separator", Dialect::Rust, "fn a() {}\n\nfn b() {}\n",
            "fn c() {}\n\nfn a() {}\n\nfn b() {}\n", "fn d() {}\n\nfn a() {}\n\nfn b() {}\n",
            "fn c() {}\n\nfn d() {}\n\nfn a() {}\n\nfn b() {}\n", 0},
           {"a comment added on one side, a statement changed on the other", Dialect::Rust,
            "fn f() {\n    a();\n    b();\n}\n", "fn f() {\n    // nuevo\n    a();\n    b();\n}\n",
            "fn f() {\n    a();\n    c();\n}\n", "fn f() {\n    // nuevo\n    a();\n    c();\n}\n", 0},
           {"a trailing comment of one side survives the other's edit", Dialect::Rust, "fn a() {}\n\nfn b() {}\n",
            "fn a() {}\n\nfn b() {}\n// fin\n", "fn a() {}\n\nfn b() { y(); }\n",
            "fn a() {}\n\nfn b() { y(); }\n// fin\n", 0},
           {"two blocks on different lines", Dialect::Go, "package p\n\nfunc f() {\n\ta(1)\n}\n\nfunc g() {\n\tb(1)\n}\n",
            "package p\n\nfunc f() {\n\ta(2)\n}\n\nfunc g() {\n\tb(2)\n}\n",
            "package p\n\nfunc f() {\n\ta(3)\n}\n\nfunc g() {\n\tb(3)\n}\n",
            "package p\n\nfunc f() {\n<<<<<<< izquierda\n\ta(2)\n||||||| base\n\ta(1)\n=======\n\ta(3)\n>>>>>>> derecha\n"
            "}\n\nfunc g() {\n<<<<<<< izquierda\n\tb(2)\n||||||| base\n\tb(1)\n=======\n\tb(3)\n>>>>>>> derecha\n}\n",
            2}}) {
    // The name of the row is printed on failure, since all rows share these few checks.
    const ResultadoTexto r = fusionar_texto(c.dialecto, c.base, c.izquierda, c.derecha);
    EXPECT_EQ(r.texto_marcado, c.marcado) << c.nombre;
    EXPECT_EQ(r.conflictos.size(), c.conflictos) << c.nombre;
    // With a conflict the two texts differ by design, because the plain one carries no block.
    if (c.conflictos == 0) {
      EXPECT_EQ(r.texto, r.texto_marcado) << c.nombre;
    }
    // Run for clean rows as well, where no marker may appear inside a line.
    marcas_al_inicio_de_linea(r.texto_marcado);
  }
}

// Both sides add a function b that the base lacks, with different bodies. They are paired by name,
// so this is one conflict between two versions and not two separate insertions.
TEST(MergeTexto, ConflictsKeepTheLeftInTheTextAndNameAllVersions) {
  const ResultadoTexto r = fusionar_texto(Dialect::Rust, "fn a() {}\n", "fn a() {}\n\nfn b() {}\n",
                                          "fn a() {}\n\nfn b() { 1; }\n");
  // The plain text settles the conflict with the left version, so it can be used without removing
  // markers.
  EXPECT_EQ(r.texto, "fn a() {}\n\nfn b() {}\n");
  ASSERT_EQ(r.conflictos.size(), 1u);
  const Conflicto& c = r.conflictos[0];
  EXPECT_EQ(c.clase, Conflicto::Clase::Nodos);
  // The base had no such function, so the record has no base node, just as the base section of the
  // block would be empty.
  EXPECT_TRUE(c.base.empty());
  ASSERT_EQ(c.izquierda.size(), 1u);
  ASSERT_EQ(c.derecha.size(), 1u);
  // A path lists child indices from the root of the merged tree. Function a is child 0, so the
  // disputed function is found at 1.
  EXPECT_EQ(c.ruta_fusion, (Ruta{1}));
  EXPECT_EQ(c.ancho, 1u);
}

// Comments that both sides rewrote, and trailing comments both sides changed, are conflicts
// like any other: a block in the marked text and a record, while the text keeps one version.
TEST(MergeTexto, CommentsAndTailsThatConflictAreReported) {
  // The sides rewrite the same comment, and the right also turns b() into c(). The comment must
  // conflict alone, while the change of the statement still goes in outside the block.
  const ResultadoTexto r = fusionar_texto(Dialect::Rust, "fn f() {\n    // uno\n    a();\n    b();\n}\n",
                                          "fn f() {\n    // uno izq\n    a();\n    b();\n}\n",
                                          "fn f() {\n    // uno der\n    a();\n    c();\n}\n");
  EXPECT_EQ(r.texto_marcado,
            "fn f() {\n<<<<<<< izquierda\n    // uno izq\n||||||| base\n    // uno\n=======\n    // uno der\n"
            ">>>>>>> derecha\n    a();\n    c();\n}\n");
  ASSERT_EQ(r.conflictos.size(), 1u);
  // The record is of the class for leading comments and blanks, which tells it apart from a
  // conflict between nodes.
  EXPECT_EQ(r.conflictos[0].clase, Conflicto::Clase::Trivia);
  EXPECT_EQ(r.texto.find("<<<"), std::string::npos);

  // Here the disputed comments come after the last function, where no following node could own
  // them. They belong to the tail of the enclosing node, and the left's edit of function a must
  // survive next to the conflict.
  const ResultadoTexto t = fusionar_texto(Dialect::Rust, "fn a() {}\n\nfn b() {}\n",
                                          "fn a() { z(); }\n\nfn b() {}\n// fin izq\n",
                                          "fn a() {}\n\nfn b() {}\n// fin der\n");
  // The base has no comment at the end, so its section is empty and its label is followed directly
  // by the separator.
  EXPECT_EQ(t.texto_marcado, "fn a() { z(); }\n\nfn b() {}\n<<<<<<< izquierda\n// fin izq\n||||||| base\n=======\n"
                             "// fin der\n>>>>>>> derecha\n");
  ASSERT_EQ(t.conflictos.size(), 1u);
  EXPECT_EQ(t.conflictos[0].clase, Conflicto::Clase::Cola);
  // The tail in the plain text is the left one, as with conflicting nodes.
  EXPECT_EQ(t.texto, "fn a() { z(); }\n\nfn b() {}\n// fin izq\n");
}

TEST(MergeTexto, LabelsAndParseErrors) {
  const Rotulos rotulos{"mia", "comun", "suya"};
  // Only the argument differs, but the function sits on one line, so the whole line goes into each
  // section under the given labels.
  auto r = merge_texto_con_rotulos(Dialect::Rust, "fn f() { g(1) }\n", "fn f() { g(2) }\n", "fn f() { g(3) }\n", rotulos);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->texto_marcado,
            "<<<<<<< mia\nfn f() { g(2) }\n||||||| comun\nfn f() { g(1) }\n=======\nfn f() { g(3) }\n>>>>>>> suya\n");
  // Syntax errors still give a tree, merged like any other.
  auto e = merge_texto_con_rotulos(Dialect::Rust, "fn f( {", "fn f( {", "fn g( {");
  // The left equals the base, so the right is the answer even though none of the three texts
  // parses cleanly.
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->texto, "fn g( {");
}

// The working tree's choice: a language by extension, the line merge otherwise.
TEST(MergeDeArchivo, LanguageByExtensionElseLines) {
  // Both sides append a different function at the same place. The tree merge keeps both and the
  // line merge conflicts, so the outcome reveals which of the two ran.
  const std::string b = "fn a() {}\n", l = "fn a() {}\n\nfn b() {}\n", r = "fn a() {}\n\nfn c() {}\n";
  EXPECT_EQ(merge_de_archivo("x.rs", b, l, r).texto, "fn a() {}\n\nfn b() {}\n\nfn c() {}\n");
  // Zero conflicts mean the tree merge was chosen, so upper and lower case in the extension count
  // as the same.
  EXPECT_EQ(merge_de_archivo("x.RS", b, l, r).conflictos, 0u);
  const auto lineas = merge_de_archivo("x.txt", b, l, r);
  // The variable does not hide the namespace of the same name here, because a name before :: is
  // looked up only among namespaces and types.
  EXPECT_EQ(lineas.texto, lineas::merge_lineas(b, l, r).texto);
  EXPECT_EQ(lineas.conflictos, 1u);
  // A name without a dot has no extension, even if it spells one, and goes to the line merge.
  EXPECT_EQ(merge_de_archivo("rs", b, l, r).conflictos, 1u);
}

// Where git's line merge conflicts, the order-free merge of top-level items does not.
TEST(MergeTexto, NewFunctionsAtTheEndConflictOnlyForGit) {
  base::prueba::CarpetaTemporal dir;
  dir.escribir("b.rs", "fn a() {}\n");
  dir.escribir("l.rs", "fn a() {}\n\nfn b() {}\n");
  dir.escribir("r.rs", "fn a() {}\n\nfn c() {}\n");
  // The order is left, base, right, and the exit status is the number of conflicts, so 1 means a
  // single block.
  EXPECT_EQ(base::prueba::ejecutar("cd " + dir.ruta().string() + " && git merge-file -p l.rs b.rs r.rs").codigo, 1);
  // The same three texts go through the tree merge, where the new functions have different names
  // and are kept side by side.
  EXPECT_TRUE(fusionar_texto(Dialect::Rust, "fn a() {}\n", "fn a() {}\n\nfn b() {}\n", "fn a() {}\n\nfn c() {}\n")
                  .conflictos.empty());
}

}  // namespace
}  // namespace dorsk_merge
