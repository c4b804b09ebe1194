// The panel's pages in real headless Chromium against its own server on 127.0.0.1: the Publish
// page driven by keyboard only (the screenshots before and after stay in the build's "capturas"
// folder), and a mirror page that reaches for the panel.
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

// A mirror page with a script that reaches for the users page, opened in the panel by an admin.
TEST(Navegador, AMirrorPageReadsNothingOfThePanel) {
  base::prueba::CarpetaTemporal tmp;
  tmp.escribir("site/pelmo.toml", "kind = \"static\"\nroot = \"pub\"\nname = \"T\"\nurl = \"https://t.example\"\n"
                                  "[[languages]]\ncode = \"es\"\n");
  tmp.escribir("site/pub/index.html",
               "<!doctype html><html><head><title>Inicio</title></head><body><p>Hola</p><script>\n"
               "const raiz = document.documentElement;\nraiz.dataset.corrio = '1';\n"
               "fetch('/_/users').then((r) => r.text()).then((t) => { raiz.dataset.leido = t.slice(0, 60) || 'vacío'; },\n"
               "  () => { raiz.dataset.leido = 'no'; });\n"
               "const sw = navigator.serviceWorker;\n"
               "(sw ? sw.register('/sw.js') : Promise.reject()).then(() => { raiz.dataset.obrero = 'sí'; },\n"
               "  () => { raiz.dataset.obrero = 'no'; });\n"
               "</script></body></html>\n");
  tmp.escribir("site/pub/sw.js", "self.addEventListener('fetch', () => {});\n");
  auth::Usuarios us;
  ASSERT_TRUE(us.poner("ana", auth::Rol::Admin, "contrasena-larga"));
  ASSERT_TRUE(us.escribir(tmp.ruta() / "users.toml"));
  Config c = Config::nueva(tmp.ruta() / "site", tmp.ruta() / "users.toml", "t");
  c.cookies_seguras = false;  // plain HTTP on 127.0.0.1
  auto escucha = Escucha::tcp("127.0.0.1:0", Panel::nuevo(std::move(c)));
  ASSERT_TRUE(escucha) << escucha.error();

  const std::string orden = "sh '" + std::string(RAIZ_DIR) + "/scripts/navegador/ejecutar.sh' '" + NPM_CLIENTE_DIR +
                            "' '" + FIXTURES_DIR + "/navegador/espejo_aislado.mjs' 'http://127.0.0.1:" +
                            std::to_string((*escucha)->puerto()) + "' 2>&1";
  const auto [codigo, salida] = base::prueba::ejecutar(orden);
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the browser tests did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install playwright-core (offline?): the browser tests did not run";
  if (codigo == 79) GTEST_SKIP() << "Chromium could not start: the browser tests did not run\n" << salida;
  EXPECT_EQ(codigo, 0) << salida;
  EXPECT_EQ(salida, "ok\n");
}

}  // namespace
}  // namespace pelmo_panel
