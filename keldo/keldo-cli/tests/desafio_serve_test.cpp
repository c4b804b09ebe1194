// Proof-of-work challenges through `keldo serve`, over HTTP/1.1 and h2c with curl: clients bound
// to different loopback addresses stand for different networks.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/prueba.hpp"
#include "proceso_prueba.hpp"
#include "resolver.hpp"

namespace keldo {
namespace {

namespace fs = std::filesystem;

// estado is the HTTP status, or -1 when curl itself failed.
struct Obtenido {
  int estado = 0;
  std::string cabeceras, cuerpo;
};

// One request with curl from `desde`; `h2` speaks HTTP/2 without upgrade (h2c). `cabecera` is
// one more header line, when given.
Obtenido pedir(const std::string& url, const std::string& desde, bool h2, const std::string& cabecera = "") {
  base::prueba::CarpetaTemporal t;
  // Headers and body go to files, so standard output holds nothing but the status code from -w.
  // The quotes around the URL keep the shell from cutting it at the & signs of the redemption
  // path.
  const std::string orden = "curl -s --max-time 10 --interface " + desde + (h2 ? " --http2-prior-knowledge" : " --http1.1") +
                            (cabecera.empty() ? "" : " -H '" + cabecera + "'") + " -D '" +
                            (t / "cabeceras").string() + "' -o '" + (t / "cuerpo").string() + "' -w '%{http_code}' '" +
                            url + "'";
  const auto e = base::prueba::ejecutar(orden);
  Obtenido o;
  // When curl fails its output is not parsed, and -1 matches none of the statuses the tests
  // expect.
  o.estado = e.codigo == 0 ? std::stoi(e.salida) : -1;
  o.cabeceras = base::prueba::leer_todo(t / "cabeceras");
  o.cuerpo = base::prueba::leer_todo(t / "cuerpo");
  return o;
}

// The page carries the challenge as R="…" with 64 hex digits. An empty result means there was no
// challenge page, and entra relies on that to tell the two kinds of 200 apart.
std::string reto_de(const std::string& pagina) {
  std::smatch m;
  return std::regex_search(pagina, m, std::regex("R=\"([0-9a-f]{64})\"")) ? m[1].str() : "";
}

// Holds the configuration and the control socket path; each test starts its own server process,
// and one of them starts it twice on the same files.
class DesafioServe : public ::testing::Test {
 protected:
  // limites is pasted inside the outer parentheses right after the sites list, so it must be empty
  // or begin with a comma. Port 0 lets the system pick a free port, which the tests then learn
  // from the server's first line.
  void escribir_config(const std::string& limites) {
    carpeta_.escribir("keldo.conf", R"((listen: [(address: "127.0.0.1:0")], sites: [(names: ["*"], tls: Off, routes: [
        (match: (path: ["/corto"]), actions: [Challenge(bits: 8, ttl: 3)]),
        (actions: [Challenge(bits: 8, ttl: 600), Respond(status: 200, body: Some("dentro"))])])])" +
                                        limites + ")");
  }
  std::vector<std::string> argumentos() const {
    return {"serve", "--config", (carpeta_ / "keldo.conf").string(), "--control", socket_.string()};
  }
  // Reads the line the server prints once it listens and turns its address into a base URL. It has
  // to be the first read from a new process; an empty string means the server did not come up as
  // expected.
  static std::string base_de(Proceso& p) {
    auto l = p.linea();
    const std::string prefijo = "keldo: escuchando en ";
    EXPECT_TRUE(l && l->starts_with(prefijo)) << l.value_or("(nada)");
    return l && l->starts_with(prefijo) ? "http://" + l->substr(prefijo.size()) : "";
  }
  // A pass for `desde`'s network: the page's challenge solved and redeemed.
  static std::string pase(const std::string& base, const std::string& ruta, const std::string& desde, bool h2) {
    const std::string reto = reto_de(pedir(base + ruta, desde, h2).cuerpo);
    EXPECT_EQ(reto.size(), 64u);
    // The nonce is solved for 8 bits, the same number as in both Challenge actions of the
    // configuration. The back parameter is /x, percent-encoded.
    const auto r = pedir(base + "/.well-known/keldo-pass?reto=" + reto + "&nonce=" +
                             keldo_red::prueba::resolver(reto, 8) + "&back=%2Fx",
                         desde, h2);
    EXPECT_EQ(r.estado, 303) << r.cabeceras;
    std::smatch m;
    // HTTP/2 sends header names in lower case, hence both spellings. The pass is 48 hex digits.
    EXPECT_TRUE(std::regex_search(r.cabeceras, m, std::regex("(?:^|\n)[Ss]et-[Cc]ookie: keldo-pass=([0-9a-f]{48}); ")))
        << r.cabeceras;
    return m.size() > 1 ? m[1].str() : "";
  }

  base::prueba::CarpetaTemporal carpeta_;
  fs::path socket_ = carpeta_ / "control.sock";
};

TEST_F(DesafioServe, APassServesItsNetworkUntilItExpiresOrTheServerRestarts) {
  escribir_config("");
  auto servidor = std::make_unique<Proceso>(argumentos());
  std::string base = base_de(*servidor);
  ASSERT_FALSE(base.empty());

  // The challenge page is also a 200, so the status says nothing about being let in; the body
  // decides. Any other answer fails the test at once.
  auto entra = [&](const std::string& cookie, const std::string& desde, bool h2) {
    const auto r = pedir(base + "/x", desde, h2, cookie.empty() ? "" : "Cookie: " + cookie);
    EXPECT_TRUE(r.estado == 200 && (r.cuerpo == "dentro" || !reto_de(r.cuerpo).empty()))
        << r.estado << " " << r.cabeceras;
    return r.cuerpo == "dentro";
  };
  for (const bool h2 : {false, true}) {
    const std::string p = pase(base, "/x", "127.0.0.1", h2);
    std::string alterado = p;
    // Changes the last of the 48 digits to one that is sure to differ: 0 becomes 1, anything else
    // becomes 0.
    alterado[47] = alterado[47] == '0' ? '1' : '0';
    struct Caso {
      std::string cookie, desde;
      bool entra;
    };
    // Without a cookie, with the pass, from the same network, from another network, and with one
    // digit changed. The same table runs over HTTP/1.1 and over h2c.
    for (const Caso& c : std::initializer_list<Caso>{
             {"", "127.0.0.1", false},
             {"keldo-pass=" + p, "127.0.0.1", true},
             {"keldo-pass=" + p, "127.0.0.200", true},  // the same /24
             {"keldo-pass=" + p, "127.0.1.1", false},
             {"keldo-pass=" + alterado, "127.0.0.1", false},
         }) {
      EXPECT_EQ(entra(c.cookie, c.desde, h2), c.entra) << c.cookie << " from " << c.desde << (h2 ? " over h2c" : "");
    }
  }

  const std::string breve = pase(base, "/corto", "127.0.0.1", false);  // lives three seconds
  // Obtained over h2c and used below over HTTP/1.1 as well: a pass is not tied to the protocol
  // that earned it.
  const std::string largo = pase(base, "/x", "127.0.0.1", true);
  EXPECT_TRUE(entra("keldo-pass=" + breve, "127.0.0.1", false));
  std::this_thread::sleep_for(std::chrono::milliseconds(4100));  // past its life, whole seconds rounded up
  EXPECT_FALSE(entra("keldo-pass=" + breve, "127.0.0.1", false));

  // A reload keeps the process and its key, so the long pass has to go on working. Only a restart,
  // further down, ends it.
  const auto recarga = base::prueba::ejecutar(std::string(TEST_BIN_DIR) + "/keldo ctl reload --control '" +
                                              socket_.string() + "' 2>&1");
  EXPECT_EQ(recarga.codigo, 0) << recarga.salida;
  EXPECT_TRUE(entra("keldo-pass=" + largo, "127.0.0.1", false));

  ::kill(servidor->pid(), SIGTERM);
  // Waits for the old process to end cleanly before the new one takes the same configuration and
  // control socket.
  EXPECT_EQ(servidor->esperar().second, 0);
  servidor = std::make_unique<Proceso>(argumentos());
  // The port is chosen anew at each start, so the base has to be read again; entra sees the change
  // because it captures by reference.
  base = base_de(*servidor);
  ASSERT_FALSE(base.empty());
  EXPECT_FALSE(entra("keldo-pass=" + largo, "127.0.0.1", false));  // a new process, a new key
  EXPECT_FALSE(entra("keldo-pass=" + largo, "127.0.0.1", true));
}

// A banned address has its connections closed at once, so only a client behind a trusted proxy
// can be banned and still reach the redemption path.
TEST_F(DesafioServe, ABannedClientStillRedeems) {
  // With all of loopback as trusted proxy, the client is the address in X-Forwarded-For. The
  // limits are low enough for a few quick requests to cause a ban, and 60 seconds outlast the
  // checks that follow.
  escribir_config(R"(, trusted_proxies: ["127.0.0.0/8"], limits: (rate_per_ip: 1, ban_after: 1, ban_secs: 60))");
  Proceso servidor(argumentos());
  const std::string base = base_de(servidor);
  ASSERT_FALSE(base.empty());
  const std::string cliente = "X-Forwarded-For: 198.51.100.7";
  // The challenge has to be fetched before the ban, because afterwards /x answers 403 without one.
  const std::string reto = reto_de(pedir(base + "/x", "127.0.0.3", false, cliente).cuerpo);
  ASSERT_EQ(reto.size(), 64u);
  int estado = 0;
  // Stops at the first 403; twenty tries bound the loop if the ban never comes.
  for (int i = 0; i < 20 && estado != 403; ++i) estado = pedir(base + "/x", "127.0.0.3", false, cliente).estado;
  ASSERT_EQ(estado, 403);
  const std::string canje = base + "/.well-known/keldo-pass?reto=" + reto + "&nonce=";
  // While banned, a solved challenge still gives 303, a wrong nonce 403 and a request without
  // parameters 400. These differ from the plain 403 that /x keeps giving, so the redemption path
  // is really reached. The same challenge is redeemed once per protocol.
  for (const bool h2 : {false, true}) {
    EXPECT_EQ(pedir(canje + keldo_red::prueba::resolver(reto, 8), "127.0.0.3", h2, cliente).estado, 303) << h2;
    EXPECT_EQ(pedir(canje + keldo_red::prueba::sin_resolver(reto, 8), "127.0.0.3", h2, cliente).estado, 403) << h2;
    EXPECT_EQ(pedir(base + "/.well-known/keldo-pass", "127.0.0.3", h2, cliente).estado, 400) << h2;
    EXPECT_EQ(pedir(base + "/x", "127.0.0.3", h2, cliente).estado, 403) << h2;
  }
}

}  // namespace
}  // namespace keldo
