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

// Runs fixtures/navegador/`guion` in Chromium against the panel at `puerto`, with the quoted
// `resto` of its arguments: its exit status and output.
base::prueba::Ejecucion navegar(const std::string& guion, std::uint16_t puerto, const std::string& resto = {}) {
  return base::prueba::ejecutar("sh '" + std::string(RAIZ_DIR) + "/scripts/navegador/ejecutar.sh' '" +
                                NPM_CLIENTE_DIR + "' '" + FIXTURES_DIR + "/navegador/" + guion + "' 'http://127.0.0.1:" +
                                std::to_string(puerto) + "'" + resto + " 2>&1");
}

// Why the browser test did not run, when it did not.
std::optional<std::string> sin_navegador(const base::prueba::Ejecucion& e) {
  if (e.codigo == 77) return "node or npm is not installed: the browser tests did not run";
  if (e.codigo == 78) return "npm could not install playwright-core (offline?): the browser tests did not run";
  if (e.codigo == 79) return "Chromium could not start: the browser tests did not run\n" + e.salida;
  return std::nullopt;
}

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

  const auto e = navegar("publicar.mjs", (*escucha)->puerto(), " '" + std::string(CAPTURAS_DIR) + "'");
  if (const auto motivo = sin_navegador(e)) GTEST_SKIP() << *motivo;
  const auto& [codigo, salida] = e;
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

  const auto e = navegar("espejo_aislado.mjs", (*escucha)->puerto());
  if (const auto motivo = sin_navegador(e)) GTEST_SKIP() << *motivo;
  const auto& [codigo, salida] = e;
  EXPECT_EQ(codigo, 0) << salida;
  EXPECT_EQ(salida, "ok\n");
}

}  // namespace
}  // namespace pelmo_panel
