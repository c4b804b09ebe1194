// `keldo serve` obtaining certificates from Debian's pebble on loopback: HTTP-01, then after a
// restart TLS-ALPN-01, a name added by SIGHUP, a wildcard's line, and the authority dying.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "base/descriptor.hpp"
#include "base/prueba.hpp"
#include "par_prueba.hpp"
#include "proceso_prueba.hpp"

namespace keldo {
namespace {

namespace fs = std::filesystem;
using keldo_acme::prueba::Par;

// Ports are found free before pebble and keldo start: pebble must be told keldo's ports first.
using base::prueba::puerto_libre;

class Acme : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta_.escribir("www/index.html", "hola\n");
    auto e = base::prueba::ejecutar(
        "cd " + carpeta_.ruta().string() +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout pebble.key -out pebble.pem "
        "-days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1,DNS:localhost 2>&1");
    ASSERT_EQ(e.codigo, 0) << e.salida;
    dns_ = std::to_string(puerto_libre());
    dns_gestion_ = std::to_string(puerto_libre());
    challtestsrv_.emplace(std::vector<std::string>{"pebble-challtestsrv", "-dns01", "127.0.0.1:" + dns_, "-defaultIPv4",
                                                   "127.0.0.1", "-defaultIPv6", "", "-http01", "", "-https01", "",
                                                   "-tlsalpn01", "", "-management", "127.0.0.1:" + dns_gestion_},
                          std::vector<std::string>{}, true);
    ASSERT_TRUE(challtestsrv_->hasta("Starting management server"));
    plano_ = std::to_string(puerto_libre());
    tls_ = std::to_string(puerto_libre());
    acme_ = std::to_string(puerto_libre());
    gestion_ = std::to_string(puerto_libre());
    carpeta_.escribir("pebble.json", R"({"pebble":{"listenAddress":"127.0.0.1:)" + acme_ +
                                         R"(","managementListenAddress":"127.0.0.1:)" + gestion_ +
                                         R"(","certificate":")" + (carpeta_ / "pebble.pem").string() +
                                         R"(","privateKey":")" + (carpeta_ / "pebble.key").string() +
                                         R"(","httpPort":)" + plano_ + R"(,"tlsPort":)" + tls_ + "}}");
    // No random nonce rejections, no random validation delays: the test is about keldo.
    pebble_.emplace(std::vector<std::string>{"pebble", "-config", (carpeta_ / "pebble.json").string(), "-dnsserver",
                                             "127.0.0.1:" + dns_},
                    std::vector<std::string>{"PEBBLE_VA_NOSLEEP=1", "PEBBLE_WFE_NONCEREJECT=0"}, true);
    ASSERT_TRUE(pebble_->hasta("ACME directory available"));
    auto raiz = base::prueba::ejecutar("curl -sS --max-time 10 --cacert " + (carpeta_ / "pebble.pem").string() +
                                       " https://127.0.0.1:" + gestion_ + "/roots/0");
    ASSERT_EQ(raiz.codigo, 0);
    carpeta_.escribir("raiz.pem", raiz.salida);
  }

  void configurar(const std::string& nombres, const std::string& desafio) {
    carpeta_.escribir("keldo.conf", "(listen: [(address: \"127.0.0.1:" + plano_ + "\"), (address: \"127.0.0.1:" + tls_ +
                                        "\", tls: true)], tls: (state_dir: \"" + (carpeta_ / "estado").string() +
                                        "\", acme_directory: \"https://127.0.0.1:" + acme_ +
                                        "/dir\", acme_ca_root: Some(\"" + (carpeta_ / "pebble.pem").string() +
                                        "\"), challenge: " + desafio + "), sites: [(names: [" + nombres +
                                        "], routes: [(actions: [Files(root: \"" + (carpeta_ / "www").string() +
                                        "\")])])])");
  }
  std::unique_ptr<Proceso> arrancar() {
    auto p = std::make_unique<Proceso>(std::vector<std::string>{"serve", "--config", (carpeta_ / "keldo.conf").string(),
                                                                "--control", (carpeta_ / "control.sock").string()});
    EXPECT_EQ(p->linea(), "keldo: escuchando en 127.0.0.1:" + plano_);
    EXPECT_EQ(p->linea(), "keldo: escuchando en 127.0.0.1:" + tls_);
    return p;
  }
  // SIGHUP; the run loop's reply and the task's line come from two threads, in either order.
  void recargar(Proceso& p) {
    ::kill(p.pid(), SIGHUP);
    std::vector<std::string> dos{p.linea().value_or(""), p.linea().value_or("")};
    std::sort(dos.begin(), dos.end());
    EXPECT_EQ(dos[0], "keldo: SIGHUP → {\"ok\":true,\"version\":" + std::to_string(++version_) + "}");
    EXPECT_EQ(dos[1], "keldo: acme: la config se recargó: se mira si falta algún certificado");
  }
  // The page, fetched over TLS for `nombre` and verified against pebble's root.
  std::string pagina(const std::string& nombre) {
    return base::prueba::ejecutar("curl -sS --max-time 10 --cacert " + (carpeta_ / "raiz.pem").string() +
                                  " --resolve " + nombre + ":" + tls_ + ":127.0.0.1 https://" + nombre + ":" + tls_ +
                                  "/index.html 2>&1")
        .salida;
  }

  base::prueba::CarpetaTemporal carpeta_;
  std::optional<Par> challtestsrv_, pebble_;
  int version_ = 1;
  std::string dns_, dns_gestion_, plano_, tls_, acme_, gestion_;
};

TEST_F(Acme, ObtainsRenewsNothingTwiceAndFollowsReloads) {
  configurar("\"uno.example.com\"", "Http01");
  std::string cuenta;
  {
    auto p = arrancar();
    EXPECT_EQ(p->linea(), "keldo: acme: certificado nuevo para uno.example.com");
    EXPECT_EQ(pagina("uno.example.com"), "hola\n");  // no reload needed
    cuenta = base::prueba::leer_todo(carpeta_ / "estado/acme/cuenta.pk8");
    ::kill(p->pid(), SIGTERM);
    p->esperar();
  }
  struct stat st {};
  ASSERT_EQ(::stat((carpeta_ / "estado/acme/cuenta.pk8").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  configurar("\"uno.example.com\", \"Dos.example.com\"", "TlsAlpn01");
  auto p = arrancar();
  // The first name's certificate was kept: only the second is ordered.
  EXPECT_EQ(p->linea(), "keldo: acme: certificado nuevo para dos.example.com");
  EXPECT_EQ(pagina("uno.example.com"), "hola\n");
  EXPECT_EQ(pagina("dos.example.com"), "hola\n");
  EXPECT_EQ(base::prueba::leer_todo(carpeta_ / "estado/acme/cuenta.pk8"), cuenta);

  // A reload adding a name orders it at once; a wildcard gets its line on every pass.
  configurar("\"uno.example.com\", \"dos.example.com\", \"tres.example.com\", \"*.example.com\"", "TlsAlpn01");
  recargar(*p);
  EXPECT_EQ(p->linea(), "keldo: acme: certificado nuevo para tres.example.com");
  EXPECT_EQ(p->linea(), "keldo: acme: *.example.com: un comodín pide DNS-01, que keldo no habla todavía");
  EXPECT_EQ(pagina("tres.example.com"), "hola\n");

  // The authority dies while an order is under way: one error line, and serving goes on. Its name
  // server goes silent first, so the validation cannot finish and the order is surely unfinished.
  challtestsrv_->matar();
  base::Descriptor mudo(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  d.sin_port = htons(static_cast<uint16_t>(std::stoi(dns_)));
  ASSERT_EQ(::bind(mudo.get(), reinterpret_cast<sockaddr*>(&d), sizeof d), 0);
  configurar("\"uno.example.com\", \"cuatro.example.com\"", "TlsAlpn01");
  recargar(*p);
  bool validando = false;  // keldo has answered the challenge: the authority took up its check
  while (!validando) {
    auto l = pebble_->linea();
    ASSERT_TRUE(l.has_value());
    validando = l->find("Pulled a task") != std::string::npos && l->find("cuatro.example.com") != std::string::npos;
  }
  pebble_->matar();
  auto error = p->linea();
  EXPECT_TRUE(error.value_or("").starts_with("keldo: acme: cuatro.example.com: https://127.0.0.1:" + acme_))
      << error.value_or("(nada)");
  EXPECT_EQ(pagina("uno.example.com"), "hola\n");
  // Its challenge certificate went with the failed order: a validation handshake finds none.
  const auto validacion = base::prueba::ejecutar("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + tls_ +
                                                 " -servername cuatro.example.com -alpn acme-tls/1 2>&1");
  EXPECT_EQ(validacion.salida.find("BEGIN CERTIFICATE"), std::string::npos) << validacion.salida;
  ::kill(p->pid(), SIGTERM);
  auto [resto, estado] = p->esperar();
  EXPECT_EQ(estado, 0);
  EXPECT_EQ(resto.find("acme:"), std::string::npos) << resto;  // that one line only
}

TEST(AcmeRaiz, AMissingRootStopsTheStartUnlessAcmeIsOff) {
  base::prueba::CarpetaTemporal t;
  t.escribir("keldo.conf", "(listen: [(address: \"127.0.0.1:0\", tls: true)], tls: (state_dir: \"" +
                               (t / "estado").string() + "\", acme_ca_root: Some(\"" + (t / "no-hay.pem").string() +
                               "\")), sites: [])");
  std::vector<std::string> args{"serve", "--config", (t / "keldo.conf").string(), "--control",
                                (t / "control.sock").string()};
  Proceso p(args);
  auto [err, estado] = p.esperar();
  EXPECT_EQ(estado, 1);
  EXPECT_TRUE(err.starts_with("keldo: escuchando en 127.0.0.1:")) << err;
  EXPECT_NE(err.find("\nkeldo: acme_ca_root " + (t / "no-hay.pem").string() + ": No such file or directory\n"),
            std::string::npos)
      << err;

  args.push_back("--no-acme");
  Proceso q(args);
  EXPECT_TRUE(q.linea().value_or("").starts_with("keldo: escuchando en 127.0.0.1:"));
  ::kill(q.pid(), SIGTERM);
  auto [resto, fin] = q.esperar();
  EXPECT_EQ(fin, 0) << resto;
  EXPECT_EQ(resto.find("acme"), std::string::npos) << resto;
}

}  // namespace
}  // namespace keldo
