/*
 * Covers writing the example configuration and checking a configuration on disk. What init writes
 * is fed straight to check, so the two cannot drift apart unnoticed. The summary goes to one
 * stream and the problems to another, and the tests look at both.
 */
#include "keldo_cli/configuracion.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/prueba.hpp"

namespace keldo {
namespace {

namespace fs = std::filesystem;

class Configuracion : public ::testing::Test {
 protected:
  static void escribir(const fs::path& p, const std::string& texto) { base::prueba::escribir(p, texto); }
  base::prueba::CarpetaTemporal carpeta_;
  // Initialised from carpeta_, so it has to stay declared after it.
  const fs::path& dir_ = carpeta_.ruta();
};

TEST_F(Configuracion, TheExampleIsAcceptedByCheck) {
  std::ostringstream out, err;
  fs::path archivo = dir_ / "keldo.conf";
  ASSERT_TRUE(escribir_ejemplo(Init{archivo}, out));
  EXPECT_EQ(out.str(), "escrito " + archivo.string() + " — revisalo y probalo con `keldo check --config " +
                           archivo.string() + "`\n");
  std::string texto = texto_ejemplo();
  // Pins the length of the example; adding or removing a line there means changing this number.
  EXPECT_EQ(std::count(texto.begin(), texto.end(), '\n'), 44);

  std::ostringstream out2, err2;
  auto r = revisar(Check{archivo}, out2, err2);
  ASSERT_TRUE(r) << r.error() << "\n" << err2.str();
  EXPECT_EQ(out2.str(), archivo.string() + ": bien — 1 sitios, 2 rutas, 2 escuchas\n");
  EXPECT_EQ(err2.str(), "");
}

// Existing text, a folder and a dangling link are each refused, and neither the old text nor the
// link's target is touched.
TEST_F(Configuracion, InitNeverReplacesAnything) {
  std::ostringstream out;
  fs::path archivo = dir_ / "keldo.conf";
  escribir(archivo, "mío");
  auto r = escribir_ejemplo(Init{archivo}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), archivo.string() + " ya existe: no lo piso");
  EXPECT_EQ(base::prueba::leer_todo(archivo), "mío");
  EXPECT_FALSE(escribir_ejemplo(Init{dir_}, out));  // a folder counts as existing
  fs::create_symlink(dir_ / "nada", dir_ / "enlace");
  EXPECT_FALSE(escribir_ejemplo(Init{dir_ / "enlace"}, out));  // so does a dangling link
  EXPECT_FALSE(fs::exists(dir_ / "nada"));
}

TEST_F(Configuracion, CheckCountsSitesFromSitesDAndListsProblems) {
  escribir(dir_ / "keldo.conf",
           "(listen: [(address: \"127.0.0.1:8080\")], sites: [(names: [\"a.test\"], routes: [(actions: "
           "[Respond(status: 204)])])])");
  escribir(dir_ / "sites.d" / "b.conf", "(names: [\"b.test\"], routes: [(actions: [Respond(status: 204)])])");
  escribir(dir_ / "sites.d" / "c.conf", "(names: [\"c.test\"])");
  escribir(dir_ / "sites.d" / "ignorado.txt", "no es config");
  std::ostringstream out, err;
  auto r = revisar(Check{dir_ / "keldo.conf"}, out, err);
  ASSERT_TRUE(r) << r.error() << err.str();
  // One site in the main file plus b.conf and c.conf make 3; c.conf has no routes, so the routes
  // are 1 + 1 + 0 = 2. The .txt file would not parse and is not read as a site.
  EXPECT_EQ(out.str(), (dir_ / "keldo.conf").string() + ": bien — 3 sitios, 2 rutas, 1 escuchas\n");

  escribir(dir_ / "sites.d" / "c.conf", "(names: [\"a.test\"])");  // the same name twice
  std::ostringstream out2, err2;
  auto mal = revisar(Check{dir_ / "keldo.conf"}, out2, err2);
  ASSERT_FALSE(mal);
  // The returned error is just the count; the problem itself is on the error stream, indented by
  // two spaces.
  EXPECT_EQ(mal.error(), "1 errores");
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(err2.str().substr(0, 2), "  ");

  std::ostringstream out3, err3;
  auto ilegible = revisar(Check{dir_ / "no-esta.conf"}, out3, err3);
  ASSERT_FALSE(ilegible);
  EXPECT_EQ(ilegible.error().rfind((dir_ / "no-esta.conf").string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace keldo
