// `dorsk-dev historia` and `dorsk-dev rango` over a history recorded with `dorsk-dev commit`.
#include <gtest/gtest.h>

#include "base/prueba.hpp"

namespace {

using base::prueba::ejecutar;

// TEST_BIN_DIR is a macro that has to be defined when this test is compiled.
const std::string kPrograma = std::string(TEST_BIN_DIR) + "/dorsk-dev";

// Counts only lines closed by a line feed; text after the last one is dropped, so "a\nb" gives
// just "a".
std::vector<std::string> lineas(const std::string& texto) {
  std::vector<std::string> v;
  for (std::size_t i = 0, j; (j = texto.find('\n', i)) != std::string::npos; i = j + 1) v.push_back(texto.substr(i, j - i));
  return v;
}

// Each test gets a fresh fixture, hence its own folder and history. dir is declared first because
// the members after it are initialized from it.
class Codigo : public ::testing::Test {
 protected:
  base::prueba::CarpetaTemporal dir;
  std::string h = (dir / "h").string();
  std::string sitio = (dir / "sitio").string();
  std::string pass = dir.escribir("pass", "secreto\n").string();

  // Standard error goes to a file so that the returned text is standard output alone; it is quoted
  // if the exit code differs from esperado.
  std::string correr(const std::string& args, int esperado = 0) {
    auto e = ejecutar(kPrograma + " " + args + " 2>" + (dir / "err").string());
    EXPECT_EQ(e.codigo, esperado) << args << ": " << base::prueba::leer_todo(dir / "err");
    return e.salida;
  }
  // The new commit's id.
  std::string commit(const std::string& mensaje) {
    // The message sits between single quotes in a command string, so it must not contain one
    // itself.
    const std::string linea = correr("commit " + h + " " + sitio + " -m '" + mensaje + "' --pass-file " + pass);
    // The output starts "rama id ...", so the id is the 64 digits after the first space.
    return linea.substr(linea.find(' ') + 1, 64);
  }
};

TEST_F(Codigo, HistoriaAndRango) {
  const std::string clave = correr("init " + h + " --pass-file " + pass).substr(0, 64);
  // A history without commits gives no rows and still exits with 0.
  EXPECT_EQ(correr("historia " + h + " src/lib.rs"), "");
  dir.escribir("sitio/src/lib.rs", "pub fn f() -> i32 { 1 }\nfn g() {}\n");
  const std::string c1 = commit("primera\n\ndetalle");
  dir.escribir("sitio/index.md", "hola");
  commit("segunda");
  dir.escribir("sitio/src/lib.rs", "pub fn f() -> i32 { 2 }\nfn h() {}\n");
  dir.escribir("sitio/src/otro.rs", "pub fn nueva() {}\n");
  const std::string c3 = commit("tercera");

  // commit, autor, apodo, momento, blob, resumen; one row per stretch of one content, at the
  // commit that made it ("segunda" only kept it).
  const auto filas = lineas(correr("historia " + h + " ./src/lib.rs"));
  // ASSERT stops the test here, since both rows are indexed below.
  ASSERT_EQ(filas.size(), 2u);
  const auto campos = [](const std::string& linea) {
    std::vector<std::string> v;
    // Unlike lineas, this keeps the last field, which has no separator after it: "a\tb" gives "a"
    // and "b".
    for (std::size_t i = 0, j; i <= linea.size(); i = j + 1) {
      j = std::min(linea.find('\t', i), linea.size());
      v.push_back(linea.substr(i, j - i));
    }
    return v;
  };
  const auto f3 = campos(filas[0]);
  const auto f1 = campos(filas[1]);
  ASSERT_EQ(f3.size(), 6u);
  ASSERT_EQ(f1.size(), 6u);
  // Field 3, the time, is left out because it changes between runs. The summary is just the first
  // line of the message.
  EXPECT_EQ((std::vector<std::string>{f3[0], f3[1], f3[2], f3[5]}), (std::vector<std::string>{c3, clave, "-", "tercera"}));
  EXPECT_EQ((std::vector<std::string>{f1[0], f1[1], f1[2], f1[5]}), (std::vector<std::string>{c1, clave, "-", "primera"}));
  EXPECT_NE(f3[4], f1[4]);
  EXPECT_EQ(lineas(correr("historia " + h + " src/lib.rs --limite 1")), std::vector<std::string>{filas[0]});

  // The start is excluded: from c1 to c3 only "segunda" and "tercera" count. A 12-digit prefix is
  // enough to name c1.
  EXPECT_EQ(correr("rango " + h + " " + c1.substr(0, 12) + " " + c3),
            "commits 2 Minor\n"
            "Cuerpo src/lib.rs f\n"
            "Renombrada src/lib.rs h g\n"
            "Agregada src/otro.rs nueva\n");
  EXPECT_EQ(correr("rango " + h + " " + c3 + " " + c3), "commits 0 Patch\n");
  // "zz" is not hexadecimal, so it cannot be a prefix of an id, and exit code 1 is expected.
  correr("rango " + h + " zz " + c3, 1);
}

}  // namespace
