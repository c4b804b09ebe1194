// A page over HTTP/3 in Debian's Chromium (tests/fixtures/quic/chromium_h3.mjs), forced onto
// QUIC for the listener's origin and trusting a `Files` certificate by its key. Skipped, saying
// why, only when node, npm or Chromium is missing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/prueba.hpp"
#include "keldo_core/notacion.hpp"
#include "keldo_red/servidor.hpp"
#include "keldo_red/tls.hpp"

namespace keldo_red {
namespace {

// Makes a self-signed certificate for localhost in a temporary folder, starts a server in this
// process that presents it, and has an outside script load one page from it. The script's exit
// code decides between skipping, failing and going on to its report. That report is a JSON object
// in the script's output, with the status, text and protocol to compare.
TEST(Chromium, LoadsAPageOverHttp3) {
  base::prueba::CarpetaTemporal t;
  const std::string cert = (t.ruta() / "cert.pem").string(), clave = (t.ruta() / "clave.pem").string();
  ASSERT_EQ(base::prueba::ejecutar("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                   "-subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" + clave +
                                   "' -out '" + cert + "' 2>/dev/null")
                .codigo,
            0);
  // Base64 of the SHA-256 of the DER public key, 44 characters for 32 bytes; tr drops the final
  // newline, which would otherwise end up inside the quoted argument below.
  const std::string spki = base::prueba::ejecutar("openssl x509 -pubkey -noout -in '" + cert +
                                                  "' | openssl pkey -pubin -outform der | openssl dgst -sha256 "
                                                  "-binary | base64 | tr -d '\\n'")
                               .salida;
  // Port 0 lets the system pick a free port, read back once the server has started.
  auto config = keldo_core::notacion::leer_config(
      R"((listen: [(address: "127.0.0.1:0", tls: true, http3: true)], sites: [(names: ["localhost"],
          tls: Files(cert: ")" + cert + R"(", clave: ")" + clave + R"("),
          routes: [(actions: [Respond(status: 200, body: Some("por h3"))])])]))");
  ASSERT_TRUE(config) << mensaje(config.error());
  auto certificados = tls::Certificados::abrir(t.ruta() / "estado");
  ASSERT_TRUE(certificados);
  auto servidor = Servidor::arrancar(*config, estado::Comun::nuevo(1), tls::fabrica(*certificados), Ajustes{1});
  ASSERT_TRUE(servidor) << servidor.error().at(0);
  const std::string puerto = std::to_string((*servidor)->direcciones().front().puerto);

  const auto [codigo, salida] = base::prueba::ejecutar(
      "sh '" + std::string(SCRIPTS_DIR) + "/navegador/ejecutar.sh' '" + NPM_NAVEGADOR_DIR + "' '" + FIXTURES_DIR +
      "/quic/chromium_h3.mjs' 'https://localhost:" + puerto + "/' 'localhost:" + puerto + "' '" + spki + "' 2>&1");
  (*servidor)->apagar();
  // These codes come before the check for 0, which would turn a skip into a failure.
  if (codigo == 77) GTEST_SKIP() << "node or npm is not installed: the browser tests did not run";
  if (codigo == 78) GTEST_SKIP() << "npm could not install playwright-core (offline?): the browser tests did not run";
  if (codigo == 79) GTEST_SKIP() << "Chromium could not start (/usr/bin/chromium): the browser tests did not run\n" << salida;
  ASSERT_EQ(codigo, 0) << salida;
  // Standard error is mixed into the output, so the last marker is sought; 10 is its length, space
  // included. Only whitespace may follow the JSON, or parse throws.
  const size_t linea = salida.rfind("resultado ");
  ASSERT_NE(linea, std::string::npos) << salida;
  const auto r = nlohmann::json::parse(salida.substr(linea + 10));
  EXPECT_EQ(r["estado"], 200);
  EXPECT_EQ(r["texto"], "por h3");
  // Status and text would look the same over TCP; this is what proves QUIC was used.
  EXPECT_EQ(r["proto"], "h3");
}

}  // namespace
}  // namespace keldo_red
