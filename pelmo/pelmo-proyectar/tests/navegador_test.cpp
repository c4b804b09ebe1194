// The browser scripts in real headless Chromium, on the pages the projection builds from the
// fixture shop (cart, product, account, newsletter and block-form pages) plus a mirrored form
// page; tests/fixtures/navegador/probar.mjs serves them on 127.0.0.1 with a stand-in for the
// functions' replies. Skipped, saying why, only when node, npm or Chromium is missing.
#include <gtest/gtest.h>

#include <iostream>

#include "base/prueba.hpp"
#include "pelmo_proyectar/cliente.hpp"
#include "pelmo_proyectar/proyectar.hpp"
#include "sitio_ayuda.hpp"

namespace pelmo_proyectar {
namespace {

TEST(Navegador, CartFormsAccountAndNewsletterScripts) {
  base::prueba::CarpetaTemporal sitio;
  auto salida = proyectar(prueba::leer(std::filesystem::path(FIXTURES_DIR) / "sitios" / "tienda"), {});
  ASSERT_TRUE(salida) << prueba::defectos(salida.error());
  for (const auto& p : salida->paginas) ASSERT_TRUE(p.escribir_en(sitio.ruta())) << p.ruta;
  // A mirrored page's form, which the same forms script handles.
  const std::string fijos = std::string(FIXTURES_DIR) + "/navegador/";
  base::prueba::escribir(sitio / "elementor.html", base::prueba::leer_todo(fijos + "elementor.html"));
  base::prueba::escribir(sitio / "elementor-casos.html", base::prueba::leer_todo(fijos + "elementor-casos.html"));
  base::prueba::escribir(sitio / "pelmo-forms.js", cliente::forms_js());

  const std::string orden =
      "sh '" + fijos + "ejecutar.sh' '" + NPM_CLIENTE_DIR + "' '" + sitio.ruta().string() + "' 2>&1";
  const auto [codigo, salida_texto] = base::prueba::ejecutar(orden);
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the browser tests did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install playwright-core (offline?): the browser tests did not run";
  if (codigo == 79)
    GTEST_SKIP() << "Chromium could not start (/usr/bin/chromium): the browser tests did not run\n" << salida_texto;
  ASSERT_EQ(codigo, 0) << salida_texto;
  std::cout << salida_texto;
}

}  // namespace
}  // namespace pelmo_proyectar
