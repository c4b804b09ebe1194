// The challenge page in Debian's Chromium (tests/fixtures/desafio/probar.mjs), served by the
// real request handler on 127.0.0.1; the nonce the page found must be the one the native solver
// finds, since both search upwards from 0. Skipped, saying why, only when node, npm or Chromium
// is missing.
#include <gtest/gtest.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "base/prueba.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_red/servidor.hpp"
#include "lokia_localize/localize.hpp"
#include "resolver.hpp"

namespace keldo_red {
namespace {

// Starts a whole server in the test process, lets an outside script drive the browser against it,
// and then checks the reported challenge and nonce with the native functions.
TEST(Navegador, ThePageSolvesItselfAndComesBackWithThePass) {
  // Port 0 lets the system pick a free port. A 14-bit challenge takes about 2^14 = 16384 attempts
  // on average, while the 30 bits of /duro take about 2^30, far too many for a quick solve.
  auto config = keldo_core::notacion::leer_config(R"((listen: [(address: "127.0.0.1:0")], sites: [(names: ["*"],
      tls: Off, routes: [
        (match: (path: ["/duro"]), actions: [Challenge(bits: 30)]),
        (actions: [Challenge(bits: 14), Respond(status: 200, body: Some("dentro"))])])]))");
  ASSERT_TRUE(config) << mensaje(config.error());
  auto comun = estado::Comun::nuevo(1);
  auto servidor = Servidor::arrancar(*config, comun, std::nullopt, Ajustes{1});
  ASSERT_TRUE(servidor);
  // The address is read back from the running server because the configured one carries no usable
  // port.
  const std::string base = "http://" + (*servidor)->direcciones().front().texto();

  nlohmann::json textos;
  for (const char* locale : {"qu-PE", "en-US"}) {
    textos[locale] = {{"title", lokia_localize::t_en(locale, "keldo-challenge-title")},
                      {"working", lokia_localize::t_en(locale, "keldo-challenge-working")},
                      {"noscript", lokia_localize::t_en(locale, "keldo-challenge-noscript")}};
  }
  const std::string orden = "sh '" + std::string(SCRIPTS_DIR) + "/navegador/ejecutar.sh' '" + NPM_NAVEGADOR_DIR +
                            "' '" + FIXTURES_DIR + "/desafio/probar.mjs' '" + base + "' '" + textos.dump() + "' 2>&1";
  const auto [codigo, salida] = base::prueba::ejecutar(orden);
  (*servidor)->apagar();
  // The server is already stopped here, which matters because GTEST_SKIP and a failed ASSERT both
  // return from the test at once.
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the browser tests did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install playwright-core (offline?): the browser tests did not run";
  if (codigo == 79) GTEST_SKIP() << "Chromium could not start (/usr/bin/chromium): the browser tests did not run\n" << salida;
  ASSERT_EQ(codigo, 0) << salida;
  std::cout << salida;

  // The last marker is taken, since the output also carries stderr. The marker is 10 characters
  // long with its space, and what follows must be JSON up to the end.
  const size_t linea = salida.rfind("resultado ");
  ASSERT_NE(linea, std::string::npos) << salida;
  const auto r = nlohmann::json::parse(salida.substr(linea + 10));
  const std::string reto = r["reto"], nonce = r["nonce"];
  // The 14 must stay equal to the bits of the catch-all route, or the two searches stop at
  // different nonces.
  EXPECT_EQ(nonce, prueba::resolver(reto, 14));
  EXPECT_TRUE(desafio::verificar(comun->llave, *keldo_core::red::Ip::leer("127.0.0.1"), reto, nonce, desafio::ahora()));
}

}  // namespace
}  // namespace keldo_red
