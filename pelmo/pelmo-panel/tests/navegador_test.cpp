// The Publish page in real headless Chromium, driven by keyboard only, against the panel's own
// server on 127.0.0.1; the screenshots before and after stay in the build's "capturas" folder.
// Skipped, saying why, only when node, npm or Chromium is missing.
#include <gtest/gtest.h>

#include <iostream>

#include "base/prueba.hpp"
#include "keldo_arbol/almacen.hpp"
#include "pelmo_cli/andamio.hpp"
#include "pelmo_panel/servidor.hpp"

namespace pelmo_panel {
namespace {

TEST(Navegador, AnEditorPublishesByKeyboard) {
  base::prueba::CarpetaTemporal tmp;
  ASSERT_TRUE(pelmo::andamio::crear(tmp.ruta() / "site"));
  auth::Usuarios us;
  ASSERT_TRUE(us.poner("ana", auth::Rol::Editor, "contrasena-larga"));
  ASSERT_TRUE(us.escribir(tmp.ruta() / "users.toml"));
  Config c = Config::nueva(tmp.ruta() / "site", tmp.ruta() / "users.toml", "t");
  c.destino = Destino{Destino::Clase::Almacen, tmp.ruta() / "store"};
  c.semilla.emplace().fill(7);
  c.cookies_seguras = false;  // plain HTTP on 127.0.0.1
  auto escucha = Escucha::tcp("127.0.0.1:0", Panel::nuevo(std::move(c)));
  ASSERT_TRUE(escucha) << escucha.error();
  std::filesystem::create_directories(CAPTURAS_DIR);

  const std::string orden = "sh '" + std::string(RAIZ_DIR) + "/scripts/navegador/ejecutar.sh' '" + NPM_CLIENTE_DIR +
                            "' '" + FIXTURES_DIR + "/navegador/publicar.mjs' 'http://127.0.0.1:" +
                            std::to_string((*escucha)->puerto()) + "' '" + CAPTURAS_DIR + "' 2>&1";
  const auto [codigo, salida] = base::prueba::ejecutar(orden);
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the browser tests did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install playwright-core (offline?): the browser tests did not run";
  if (codigo == 79) GTEST_SKIP() << "Chromium could not start: the browser tests did not run\n" << salida;
  ASSERT_EQ(codigo, 0) << salida;
  std::cout << salida;
  auto almacen = keldo_arbol::almacen::Almacen::abrir(tmp.ruta() / "store");
  ASSERT_TRUE(almacen);
  const auto v = (*almacen)->vigente("t");
  ASSERT_TRUE(v);
  EXPECT_EQ(salida, "Published: " + v->hash.hex().substr(0, 16) + "\n");
}

}  // namespace
}  // namespace pelmo_panel
