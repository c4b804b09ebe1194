// `keldo import caddyfile`: the configuration alone on standard output or in `--out`, the
// summary and the untranslated items on standard error, and its failures.
#include <gtest/gtest.h>

#include <sstream>

#include "base/prueba.hpp"
#include "keldo_cli/configuracion.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_importar/importar.hpp"

namespace keldo {
namespace {

namespace fs = std::filesystem;

// The streams stand in for standard output and standard error. They belong to the fixture and
// gather what every call in a test writes, so a check sees the sum of the calls before it.
class ImportarCaddyfile : public ::testing::Test {
 protected:
  // Without `out` the configuration goes to standard output.
  Import pedido(const fs::path& archivo, std::optional<fs::path> out = std::nullopt) {
    return Import{Import::Caddyfile{archivo, std::move(out)}};
  }
  base::prueba::CarpetaTemporal dir_;
  std::ostringstream out_, err_;
};

TEST_F(ImportarCaddyfile, PrintsOnlyTheConfigurationOnStandardOutput) {
  const std::string texto = "a.pe {\n\troot * /srv\n\tfile_server\n}\n";
  const auto archivo = dir_.escribir("Caddyfile", texto);
  ASSERT_TRUE(importar_caddyfile(pedido(archivo), out_, err_));
  // The expected text comes from the same translator and writer, so this pins what the command
  // adds: one newline and nothing more.
  auto esperado = keldo_importar::desde_caddyfile(texto);
  ASSERT_TRUE(esperado);
  EXPECT_EQ(out_.str(), *keldo_core::notacion::escribir_config(esperado->config) + "\n");
  // The output is also read back, as a user would load it; a stray message among it would break
  // that.
  auto leido = keldo_core::notacion::leer_config(out_.str());
  ASSERT_TRUE(leido);
  EXPECT_EQ(*leido, esperado->config);
  // `root` and `file_server` together make one route.
  EXPECT_EQ(err_.str(), "importados 1 sitios, 1 rutas; sin decir: 0\n");
}

TEST_F(ImportarCaddyfile, OutReplacesTheFileWithTheTextAlone) {
  const auto archivo = dir_.escribir("Caddyfile", "");
  // The old content is longer than the new, so writing over it without truncating would leave its
  // tail behind.
  const auto destino = dir_.escribir("keldo.conf", "una config vieja y más larga que la nueva, que no debe quedar\n");
  ASSERT_TRUE(importar_caddyfile(pedido(archivo, destino), out_, err_));
  EXPECT_EQ(out_.str(), "");
  // The file gets the text without the final newline that standard output has.
  EXPECT_EQ(base::prueba::leer_todo(destino), *keldo_core::notacion::escribir_config(
                                                   keldo_importar::desde_caddyfile("")->config));
  EXPECT_EQ(err_.str(), "importados 0 sitios, 0 rutas; sin decir: 0\n");
}

TEST_F(ImportarCaddyfile, UntranslatedItemsAreListedAfterWriting) {
  const auto archivo = dir_.escribir("Caddyfile", "{\n\tdebug\n}\na.pe {\n\tbasicauth {\n\t\tyo x\n\t}\n\trespond 204\n}\n");
  const auto destino = dir_ / "keldo.conf";
  auto r = importar_caddyfile(pedido(archivo, destino), out_, err_);
  // The call fails although the file has been written: the error tells the caller that the result
  // is incomplete, and the next check that the draft is still a readable configuration.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "2 cosas sin decir: el resultado es un borrador");
  EXPECT_TRUE(keldo_core::notacion::leer_config(base::prueba::leer_todo(destino)));
  EXPECT_EQ(err_.str(),
            "importados 1 sitios, 1 rutas; sin decir: 2\n"
            "  línea 2: opción global «debug»\n"
            "  línea 5: directiva «basicauth»\n");
}

TEST_F(ImportarCaddyfile, FailuresNameTheFile) {
  const auto falta = dir_ / "no-esta";
  auto r = importar_caddyfile(pedido(falta), out_, err_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), falta.string() + ": No such file or directory");

  const auto mala = dir_.escribir("Caddyfile", "a.pe {\n}\nb.pe\n");
  auto s = importar_caddyfile(pedido(mala, dir_ / "keldo.conf"), out_, err_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), mala.string() + ": línea 3: «b.pe» sin bloque");
  // A translation that fails does not create the destination.
  EXPECT_FALSE(fs::exists(dir_ / "keldo.conf"));

  // The byte FF cannot occur in UTF-8. Just the path at the start of the message is pinned.
  const auto binario = dir_.escribir("binario", std::string("a.pe {\n\xff\n}\n"));
  auto b = importar_caddyfile(pedido(binario), out_, err_);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().rfind(binario.string() + ": ", 0), 0u);

  // An empty Caddyfile translates without error, as the test of `--out` shows, so the failure here
  // comes from writing into a folder that does not exist.
  const auto vacio = dir_.escribir("C2", "");
  auto sin_carpeta = importar_caddyfile(pedido(vacio, dir_ / "no" / "hay" / "x.conf"), out_, err_);
  ASSERT_FALSE(sin_carpeta);
  EXPECT_EQ(sin_carpeta.error(), "No such file or directory");
  // After four failed calls both streams are still empty: no partial configuration and no summary.
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

}  // namespace
}  // namespace keldo
