/*
 * Runs the `sintaxis` and `defs` commands of dorsk-dev on small source files and checks what they
 * print and how they exit. The first must give a source back byte for byte, or with --comprobar
 * check several and print one summary line. The second prints a tab-separated line per definition,
 * which the test splits by hand. Each test writes its inputs to its own temporary folder, and
 * error text lasts only until the next command.
 */
#include <gtest/gtest.h>

#include "base/prueba.hpp"

namespace {

using base::prueba::ejecutar;

const std::string kPrograma = std::string(TEST_BIN_DIR) + "/dorsk-dev";

class Sintaxis : public ::testing::Test {
 protected:
  base::prueba::CarpetaTemporal dir;

  std::string correr(const std::string& args, int esperado = 0) {
    auto e = ejecutar(kPrograma + " " + args + " 2>" + (dir / "err").string());
    EXPECT_EQ(e.codigo, esperado) << args << ": " << error();
    return e.salida;
  }
  std::string error() { return base::prueba::leer_todo(dir / "err"); }
};

TEST_F(Sintaxis, PrintsFaithfullyAndChecksMany) {
  // Odd spacing, a tab and comments at both ends: whatever the parser dropped would be missing
  // from the output.
  const std::string rs = "// cabecera\nfn a ( ) {\t}\n/* cola */\n";
  const auto a = dir.escribir("a.rs", rs);
  const std::string py = "def f(x):\n    return x  # fin\n";
  // The upper-case extension must still be recognised as Python.
  const auto b = dir.escribir("b.PY", py);
  EXPECT_EQ(correr("sintaxis " + a.string()), rs);
  // The summary gives the number of files and the sum of their sizes in bytes.
  EXPECT_EQ(correr("sintaxis --comprobar " + a.string() + " " + b.string()),
            "ok 2 " + std::to_string(rs.size() + py.size()) + "\n");

  // A text that starts inside a UTF-8 sequence cannot be copied back byte for byte.
  const auto malo = dir.escribir("malo.js", "\x80x = 1;\n");
  // The bad file stands between two good ones, and no summary may be printed for them.
  EXPECT_EQ(correr("sintaxis --comprobar " + a.string() + " " + malo.string() + " " + b.string(), 1), "");
  EXPECT_NE(error().find(malo.string() + ": "), std::string::npos) << error();

  EXPECT_EQ(correr("sintaxis " + dir.escribir("x.cpp", "int x;").string(), 1), "");
  EXPECT_NE(error().find("x.cpp"), std::string::npos);
  // Without --comprobar a second file is refused.
  EXPECT_EQ(correr("sintaxis " + a.string() + " " + b.string(), 1), "");
}

TEST_F(Sintaxis, DefsListsOneDefinitionPerLine) {
  const auto f = dir.escribir("m.rs", "mod m {\n    pub fn a() {}\n    pub(super) fn b() {}\n}\n");
  const std::string salida = correr("defs " + f.string());
  std::vector<std::vector<std::string>> filas;
  std::size_t inicio = 0;
  while (inicio < salida.size()) {
    const std::size_t fin = salida.find('\n', inicio);
    std::vector<std::string> campos;
    std::size_t c = inicio;
    // Ends at the first tab beyond this line, or at npos, which is never below `fin`. The text
    // after the last tab is therefore added separately.
    for (std::size_t tab; (tab = salida.find('\t', c)) < fin; c = tab + 1) campos.push_back(salida.substr(c, tab - c));
    campos.push_back(salida.substr(c, fin - c));
    filas.push_back(campos);
    inicio = fin + 1;
  }
  ASSERT_EQ(filas.size(), 3u);
  // Name and public flag: plain `pub` gives 1, while `pub(super)` and no modifier give 0.
  const std::pair<std::string, std::string> esperadas[] = {{"m", "0"}, {"a", "1"}, {"b", "0"}};
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(filas[i].size(), 5u);
    EXPECT_EQ(filas[i][0], esperadas[i].first);
    EXPECT_EQ(filas[i][1], esperadas[i].second);
    for (std::size_t j = 2; j < 5; ++j) EXPECT_EQ(filas[i][j].size(), 64u);
  }
  // A module is not function-like: its signature hash is its content hash.
  EXPECT_EQ(filas[0][2], filas[0][4]);
  EXPECT_NE(filas[1][2], filas[1][4]);
  // An empty source has no definitions: no output, and exit code 0.
  EXPECT_EQ(correr("defs " + dir.escribir("v.go", "").string()), "");
}

}  // namespace
