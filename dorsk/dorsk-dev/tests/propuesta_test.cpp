// What an agent does from a shell: a commit on a branch signed with its own key file, a proposal
// of that commit signed by the same key, and a local name for the key. The listing shows only
// proposals whose signature verifies, so a proposal listed is a proposal signed.
#include <gtest/gtest.h>

#include <sstream>

#include "base/prueba.hpp"

namespace {

const std::string kDorskDev = std::string(TEST_BIN_DIR) + "/dorsk-dev";

class Propuesta : public ::testing::Test {
 protected:
  base::prueba::CarpetaTemporal dir;
  std::string h = (dir / "h").string();
  std::string pass = dir.escribir("pass", "secreto\n").string();
  std::string clave = (dir / "bot.key").string();

  std::string correr(const std::string& args, int esperado = 0) {
    auto e = base::prueba::ejecutar(kDorskDev + " " + args + " 2>" + (dir / "err").string());
    EXPECT_EQ(e.codigo, esperado) << args << ": " << base::prueba::leer_todo(dir / "err");
    return e.salida;
  }
};

std::vector<std::string> campos(const std::string& linea, char sep) {
  std::vector<std::string> v;
  std::istringstream in(linea);
  for (std::string c; std::getline(in, c, sep);) v.push_back(c);
  return v;
}

TEST_F(Propuesta, AnAgentsCommitProposedAndNamed) {
  correr("init " + h + " --pass-file " + pass);
  dir.escribir("sitio/a.md", "uno");
  const std::string base = campos(correr("commit " + h + " " + (dir / "sitio").string() + " -m base --pass-file " + pass), ' ')[1];
  std::string pub = correr("clave nueva " + clave + " --pass-file " + pass);
  pub.pop_back();
  dir.escribir("sitio/a.md", "dos");
  const auto c = campos(correr("commit " + h + " " + (dir / "sitio").string() + " -m cambio --rama bot/1 --pass-file " +
                               pass + " --clave " + clave),
                        ' ');
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0], "bot/1");
  EXPECT_EQ(c[3], pub);  // signed by the agent's key, not the history's
  EXPECT_NE(c[1], base);

  std::string id = correr("propuesta " + h + " --rama principal --titulo '[0123abcd] Fix' --commit " + c[1].substr(0, 10) +
                          " --clave " + clave + " --pass-file " + pass);
  ASSERT_EQ(id.size(), 65u);
  id.pop_back();
  auto fila = campos(correr("propuestas " + h), '\t');
  ASSERT_EQ(fila.size(), 7u);
  EXPECT_EQ(fila[0], id);
  EXPECT_EQ(fila[1], "abierta");
  EXPECT_EQ(fila[2], "[0123abcd] Fix");
  EXPECT_EQ(fila[3], "principal");
  EXPECT_EQ(fila[4], pub);
  EXPECT_EQ(fila[5], "-");
  EXPECT_EQ(fila[6], c[1] + "\n");

  correr("nombrar " + h + " " + pub + " bot");
  EXPECT_EQ(campos(correr("propuestas " + h), '\t')[5], "bot");
  // A name already given to another key is refused; a key that is no key, too.
  correr("nombrar " + h + " " + std::string(64, 'b') + " bot", 1);
  correr("nombrar " + h + " xyz otro", 1);
  // A proposal of a commit the history does not hold is refused before anything is stored.
  correr("propuesta " + h + " --rama principal --titulo t --commit ffffffff --clave " + clave + " --pass-file " + pass, 1);
  EXPECT_EQ(correr("propuestas " + h + " --todas").find("\tt\t"), std::string::npos);
}

}  // namespace
