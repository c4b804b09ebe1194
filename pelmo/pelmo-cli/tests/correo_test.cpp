// The mail client against a recording stand-in of the service on 127.0.0.1: exact request
// bodies and headers, what counts as sent, what a refusal and a network failure say, and
// one client shared by eight threads. The secrets file's reading as a table of cases.
#include "pelmo_cli/correo.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/espacios.hpp"
#include "base/prueba.hpp"
#include "keldo_core/funcion.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/pedidos.hpp"

// POSIX leaves this declaration to the program. It hands the child the test's own environment.
extern char** environ;

namespace pelmo::correo {
namespace {
namespace fs = std::filesystem;

// The stand-in, run for one test and ended by its PID.
class Servidor {
 public:
  // Starts the script with its standard output on a pipe, then blocks until it prints its first
  // line, which is the port. When the constructor returns, the script has announced its port, so
  // tests can send at once.
  explicit Servidor(const fs::path& registro, std::vector<std::string> tls = {}) {
    int tubo[2];
    EXPECT_EQ(::pipe(tubo), 0);
    posix_spawn_file_actions_t acciones;
    posix_spawn_file_actions_init(&acciones);
    posix_spawn_file_actions_adddup2(&acciones, tubo[1], 1);
    posix_spawn_file_actions_addclose(&acciones, tubo[0]);
    std::vector<std::string> args{"python3", std::string(FIXTURES_DIR) + "/correo_servidor.py", registro.string()};
    args.insert(args.end(), tls.begin(), tls.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of args, so args must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, "python3", &acciones, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&acciones);
    ::close(tubo[1]);
    // The parent has just closed its copy of the write end. If the script dies without printing,
    // read then returns 0 and the loop ends instead of waiting forever.
    std::string linea;
    char c;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n') linea += c;
    ::close(tubo[0]);
    puerto_ = linea;
  }
  ~Servidor() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string base(std::string_view esquema, std::string_view modo) const {
    return std::string(esquema) + "://127.0.0.1:" + puerto_ + "/" + std::string(modo);
  }

 private:
  pid_t pid_ = -1;
  std::string puerto_;
};

// Reads one JSON object per line, in the order written. A log that does not exist gives an empty
// list, and a broken line throws.
std::vector<nlohmann::json> pedidos(const fs::path& registro) {
  std::vector<nlohmann::json> r;
  std::ifstream f(registro);
  for (std::string linea; std::getline(f, linea);) r.push_back(nlohmann::json::parse(linea));
  return r;
}

// Expected messages are in English, so LANGUAGE is set before init and removed afterwards to keep
// it from reaching other tests in the process.
class Correo : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LANGUAGE", "en_US", 1);
    lokia_localize::init();
  }
  void TearDown() override { ::unsetenv("LANGUAGE"); }
  // Goes through a real secrets file rather than building the client directly. The quotes around
  // the key and the name are deliberate input: they are kept as part of the value.
  Resend resend(const std::string& base) {
    dir.escribir("secretos", "RESEND_API_KEY = \"k-1\"\nMAIL_FROM=\"Ana\" <ana@ejemplo.org>\nRESEND_API=" + base + "\n");
    auto r = Resend::desde(dir / "secretos");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return std::move(r).valor();
  }
  base::prueba::CarpetaTemporal dir;
  // Built from dir, so it must stay declared after it: members are initialized in order of
  // declaration.
  fs::path registro = dir / "registro.jsonl";
};

TEST(Secretos, LineasComoLasLeeElArchivo) {
  using M = std::map<std::string, std::string, std::less<>>;
  // A line splits at its first =, so "A = b = c" gives A the value "b = c", and a repeated key
  // keeps its last value. Trimming covers Unicode spaces such as U+00A0 and U+2003. A line without
  // = is skipped, yet "=v" is kept under an empty key.
  const std::pair<std::string, M> casos[] = {
      {"A=1\r\n\r\n# c\n  B  =  dos  \r\nsin igual\nA = b = c", M{{"A", "b = c"}, {"B", "dos"}}},
      {"K=\"q\" # no es comentario\nV=", M{{"K", "\"q\" # no es comentario"}, {"V", ""}}},
      {"export RESEND_API_KEY=x\nMAIL_FROM=a\nMAIL_FROM=b", M{{"export RESEND_API_KEY", "x"}, {"MAIL_FROM", "b"}}},
      {"\xC2\xA0X=1\xE2\x80\x83\n   \n\t#x=1\n=v", M{{"X", "1"}, {"", "v"}}},
      {"", M{}},
  };
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(leer_secretos(texto), esperado) << texto;
  // Random bytes: some map, never a crash; every key and value comes back trimmed.
  std::mt19937 azar(5);
  for (int i = 0; i < 300; ++i) {
    std::string t(azar() % 80, '\0');
    // About half the bytes come from nine that matter to the reader: separators, line ends, a
    // space, the two halves of a no-break space, a and b. The literal is split because "\xA0ab"
    // would be read as one long hex escape.
    for (char& c : t) c = azar() % 2 ? "=#\r\n \xC2\xA0" "ab"[azar() % 9] : static_cast<char>(azar());
    for (const auto& [k, v] : leer_secretos(t)) {
      EXPECT_EQ(base::recortar_espacios(k), k);
      EXPECT_EQ(base::recortar_espacios(v), v);
    }
  }
}

TEST_F(Correo, DesdeRechazaLoQueFalta) {
  struct Caso {
    std::string texto;
    std::string error;
  };
  const std::string p = (dir / "s").string();
  // An empty or blank value counts as missing. The export prefix becomes part of the key, so that
  // line does not supply RESEND_API_KEY either.
  const Caso casos[] = {
      {"MAIL_FROM=a", "--mail " + p + ": RESEND_API_KEY is missing"},
      {"RESEND_API_KEY=\nMAIL_FROM=a", "--mail " + p + ": RESEND_API_KEY is missing"},
      {"export RESEND_API_KEY=k\nMAIL_FROM=a", "--mail " + p + ": RESEND_API_KEY is missing"},
      {"RESEND_API_KEY=k\nMAIL_FROM=  ", "--mail " + p + ": MAIL_FROM is missing"},
  };
  for (const Caso& c : casos) {
    dir.escribir("s", c.texto);
    auto r = Resend::desde(dir / "s");
    ASSERT_FALSE(r) << c.texto;
    EXPECT_EQ(r.error(), c.error);
  }
  // The byte FF cannot occur in UTF-8, so the file is refused as a whole. This message is expected
  // in Spanish even under the English locale.
  dir.escribir("s", "RESEND_API_KEY=k\nMAIL_FROM=\xFF");
  EXPECT_EQ(Resend::desde(dir / "s").error(), "--mail " + p + ": no es texto UTF-8");
  auto falta = Resend::desde(dir / "nada");
  ASSERT_FALSE(falta);
  EXPECT_EQ(falta.error(), "--mail " + (dir / "nada").string() + ": No such file or directory");
}

TEST_F(Correo, CuerposYCabecerasExactos) {
  Servidor s(registro);
  // The extra slashes must vanish: the path recorded below is /ok/emails.
  const Resend r = resend(s.base("http", "ok") + "///");
  ASSERT_TRUE(r.enviar("bea@ejemplo.org", "Tu pedido", "Salió hoy.\nGracias"));
  ASSERT_TRUE(r.enviar_boletin("cid@ejemplo.org", "Novedades", "Texto", "https://ejemplo.org/baja?t=1"));
  const auto p = pedidos(registro);
  ASSERT_EQ(p.size(), 2u);
  for (const auto& x : p) {
    EXPECT_EQ(x["path"], "/ok/emails");
    EXPECT_EQ(x["authorization"], "Bearer \"k-1\"");
    EXPECT_EQ(x["content-type"], "application/json");
  }
  // The body is compared as text, not as parsed JSON, so key order and escapes count. In the raw
  // literal, \n is the two-character JSON escape.
  EXPECT_EQ(p[0]["body"],
            R"({"from":"\"Ana\" <ana@ejemplo.org>","subject":"Tu pedido","text":"Salió hoy.\nGracias","to":["bea@ejemplo.org"]})");
  // Unlike a plain message, a newsletter carries both unsubscribe headers, with the address inside
  // angle brackets.
  EXPECT_EQ(p[1]["body"],
            R"({"from":"\"Ana\" <ana@ejemplo.org>","headers":{"List-Unsubscribe":"<https://ejemplo.org/baja?t=1>",)"
            R"("List-Unsubscribe-Post":"List-Unsubscribe=One-Click"},"subject":"Novedades","text":"Texto",)"
            R"("to":["cid@ejemplo.org"]})");
}

TEST_F(Correo, RechazosYRed) {
  Servidor s(registro);
  // 422 with a 5 kB page of two-byte letters: its first 200 characters.
  auto e422 = resend(s.base("http", "r422")).enviar("a@b", "s", "t");
  ASSERT_FALSE(e422);
  std::string doscientos;
  while (doscientos.size() < 1000) doscientos += "ñandú ";
  // Works out the expected cut independently of the client. "ñandú " has 6 characters in 8 bytes,
  // so 200 characters are 33 whole words plus "ña", 267 bytes in all. A limit counted in bytes
  // would fail here.
  std::string cortado;
  {
    std::size_t caracteres = 0, i = 0;
    while (caracteres < 200) {
      const unsigned char c = static_cast<unsigned char>(doscientos[i]);
      // Two lengths are enough because the text holds just ASCII and two-byte letters.
      const std::size_t l = c < 0x80 ? 1 : 2;
      cortado += doscientos.substr(i, l);
      i += l;
      ++caracteres;
    }
  }
  EXPECT_EQ(e422.error(), "Resend answered 422: " + cortado);
  // A redirect is an answer, not a delivery, and it is not followed.
  auto e302 = resend(s.base("http", "r302")).enviar("a@b", "s", "t");
  ASSERT_FALSE(e302);
  EXPECT_EQ(e302.error(), "Resend answered 302: moved");
  EXPECT_EQ(pedidos(registro).size(), 2u);

  // No answer at all: a closed port, an empty base, plain http off this machine.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the system choose a free port. getsockname reads the number back and close
  // releases it, leaving an address where nothing listens.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t largo = sizeof a;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &largo);
  ::close(sock);
  // All three bases load without complaint; the failure appears on sending.
  for (const std::string& base : {"http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), std::string(),
                                  std::string("http://192.0.2.1")}) {
    auto e = resend(base).enviar("a@b", "s", "t");
    ASSERT_FALSE(e) << base;
    // Just the prefix is compared, since the three causes differ in the rest of the text.
    EXPECT_TRUE(e.error().starts_with("the network said ")) << e.error();
  }
}

TEST_F(Correo, TlsSinConfianzaEsRed) {
  const std::string cert = (dir / "c.pem").string(), clave = (dir / "k.pem").string();
  // Makes a self-signed certificate whose name matches the host, so what the client has to object
  // to is its missing chain of trust.
  ASSERT_EQ(base::prueba::ejecutar("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout " +
                                   clave + " -out " + cert + " 2>/dev/null")
                .codigo,
            0);
  Servidor s(registro, {cert, clave});
  auto e = resend(s.base("https", "ok")).enviar("a@b", "s", "t");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("the network said ")) << e.error();
  // The connection fails before any request is recorded, so the key in the authorization header
  // never reaches the log.
  EXPECT_TRUE(pedidos(registro).empty());
}

TEST_F(Correo, OchoHilosALaVez) {
  Servidor s(registro);
  // One const client is shared by reference, while i is copied into each thread because the loop
  // goes on changing it.
  const Resend r = resend(s.base("http", "ok"));
  std::vector<std::thread> hilos;
  std::atomic<int> enviados = 0;
  for (int i = 0; i < 8; ++i)
    hilos.emplace_back([&, i] {
      if (r.enviar("n" + std::to_string(i) + "@b", "s", "t")) ++enviados;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(enviados, 8);
  // Each thread writes to a different address. Eight distinct bodies show that no message was lost
  // or overwritten by another thread's.
  std::set<std::string> cuerpos;
  for (const auto& p : pedidos(registro)) cuerpos.insert(p["body"].get<std::string>());
  EXPECT_EQ(cuerpos.size(), 8u);
}

// The 20-second limit: a service that never answers fails the send, not the panel.
TEST_F(Correo, ServidorMudo) {
  Servidor s(registro);
  // The steady clock is unaffected by changes to the system time.
  const auto inicio = std::chrono::steady_clock::now();
  auto e = resend(s.base("http", "silent")).enviar("a@b", "s", "t");
  const auto segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().starts_with("the network said ")) << e.error();
  // The lower bound rules out a quick failure for some other reason; the upper one leaves room for
  // a slow machine. The test therefore takes about 20 seconds.
  EXPECT_GE(segundos, 19.5);
  EXPECT_LT(segundos, 29.0);
}

// The panel's shipped notice through this client: one mail with the order's lines and
// tracking number, a refusal recorded as its first 200 characters, a closed port recorded
// too, and each move still ends in the redirect.
TEST_F(Correo, ElPanelAvisaElEnvio) {
  Servidor s(registro);
  dir.escribir("site/pelmo.toml", "name = \"T\"\nurl = \"https://t.example\"\n[[languages]]\ncode = \"en\"\n");
  keldo_core::funcion::Almacen a;
  const auto poner = [&](std::string_view k, std::string_view v) {
    a[base::Bytes(k.begin(), k.end())] = base::Bytes(v.begin(), v.end());
  };
  // Three orders differ just in their number, so the different results below come from the mail
  // service. The subtotal is in hundredths: 2500 is printed as 25.00 PEN.
  for (const char* n : {"1", "2", "3"})
    poner(std::string("orden/") + n, std::string(R"({"numero":")") + n +
                                         R"(","email":"bea@ejemplo.org","nombre":"Bea","moneda":"PEN",)"
                                         R"("lineas":[{"qty":2,"name":"Mug","variant":"red","subtotal":2500}]})");
  dir.escribir("checkout.kv", base::como_texto(*keldo_core::funcion::codificar_almacen(a)));

  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dir_cerrada{};
  dir_cerrada.sin_family = AF_INET;
  dir_cerrada.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock, reinterpret_cast<sockaddr*>(&dir_cerrada), sizeof dir_cerrada);
  socklen_t largo = sizeof dir_cerrada;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&dir_cerrada), &largo);
  ::close(sock);
  const std::string cerrada = "http://127.0.0.1:" + std::to_string(ntohs(dir_cerrada.sin_port));

  std::map<std::string, pelmo_panel::pedidos::Cambio> cambios;
  // Each order gets its own panel and client but shares the site and the order store: 1 is
  // delivered, 2 is refused, 3 finds a closed port.
  for (const auto& [numero, base] : std::vector<std::pair<std::string, std::string>>{
           {"1", s.base("http", "ok")}, {"2", s.base("http", "r422")}, {"3", cerrada}}) {
    pelmo_panel::Config c = pelmo_panel::Config::nueva(dir / "site", dir / "users.toml", "site");
    c.kv_pedidos = dir / "checkout.kv";
    c.cartero = std::make_shared<Resend>(resend(base));
    auto panel = pelmo_panel::Panel::nuevo(std::move(c));
    pelmo_panel::Pedido p;
    p.metodo = "POST";
    p.ruta = "/_/orders/" + numero;
    p.idioma = "en-US";
    // The csrf field repeats the value put in the session below; keep the two equal.
    p.forma = {{"state", "shipped"}, {"tracking", "AB 12"}, {"csrf", std::string(64, 'c')}};
    pelmo_panel::auth::Sesion sesion;
    sesion.usuario = "eva";
    sesion.rol = pelmo_panel::auth::Rol::Editor;
    sesion.csrf = std::string(64, 'c');
    p.sesion.emplace(std::string(64, 'b'), sesion);
    p.panel = panel.get();
    EXPECT_EQ(panel->rutear_sin_historia(p, std::nullopt).estado, 303) << numero;
    // Read back from what the panel stored, not from its answer, which is 303 in the three cases.
    cambios[numero] = pelmo_panel::pedidos::leer_estados(*panel).at(numero).at(0);
  }
  const auto p = pedidos(registro);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["body"],
            R"({"from":"\"Ana\" <ana@ejemplo.org>","subject":"Your order 1 is on its way","text":"Hi Bea: your order 1 )"
            R"(has shipped.\n2 × Mug · red = 25.00 PEN\nTracking number: AB 12\nThank you for your purchase.",)"
            R"("to":["bea@ejemplo.org"]})");
  EXPECT_EQ(cambios["1"].correo_a, "bea@ejemplo.org");
  EXPECT_EQ(cambios["1"].correo_error, "");
  EXPECT_TRUE(cambios["2"].correo_error.starts_with("Resend answered 422: ñandú")) << cambios["2"].correo_error;
  // Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. The 200
  // cover the whole message: the prefix "Resend answered 422: " takes 21, which leaves 179 of the
  // page.
  EXPECT_EQ(std::count_if(cambios["2"].correo_error.begin(), cambios["2"].correo_error.end(),
                          [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }),
            200);
  EXPECT_TRUE(cambios["3"].correo_error.starts_with("the network said ")) << cambios["3"].correo_error;
  // The tracking number is stored even though the mail failed.
  EXPECT_EQ(cambios["3"].seguimiento, "AB 12");
}

}  // namespace
}  // namespace pelmo::correo
