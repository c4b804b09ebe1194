// The outbound proxy behind a real egress listener, with curl as the client, scripted targets,
// and tinyproxy as the further proxy; everything on loopback.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "keldo_red/salida.hpp"
#include "proxy/pares_prueba.hpp"

namespace {

namespace fs = std::filesystem;
using prueba::Cliente;
using prueba::correr;
using prueba::Guion;
using std::chrono::milliseconds;

// An egress listener with the policy `politica` (the text of the `egress` section); the log "s"
// is always declared, so a policy without `log` shows it writes nothing.
std::shared_ptr<keldo_red::Servidor> proxy(const std::string& politica, const fs::path& log,
                                           const std::string& limites = "") {
  const std::string texto = R"((listen: [(address: "127.0.0.1:0", egress: true)], limits: ()" + limites +
                            R"(), logs: [(name: "s", file: ")" + log.string() + R"(")], egress: Some()" + politica + "))";
  auto c = keldo_core::notacion::leer_config(texto);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : keldo_core::notacion::mensaje(c.error())) << texto;
  if (!c.ok()) return nullptr;
  auto s = keldo_red::Servidor::arrancar(*c, keldo_red::estado::Comun::nuevo(2), std::nullopt, {2});
  if (!s) {
    for (const auto& e : s.error()) ADD_FAILURE() << e;
    return nullptr;
  }
  return *s;
}

uint16_t puerto(const std::shared_ptr<keldo_red::Servidor>& s) { return s->direcciones().back().puerto; }
std::string x(const std::shared_ptr<keldo_red::Servidor>& s) { return "-x http://127.0.0.1:" + std::to_string(puerto(s)); }

std::string minusculas(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A target that keeps every request head it reads and answers "ok".
struct Destino {
  std::mutex m;
  std::vector<std::string> cabezas;
  Guion guion{[this](int fd, int) {
    for (;;) {
      auto cabeza = prueba::leer_cabeza(fd);
      if (cabeza.empty()) return;
      {
        std::lock_guard l(m);
        cabezas.push_back(cabeza);
      }
      prueba::enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
      return;
    }
  }};
  uint16_t puerto() const { return static_cast<uint16_t>(std::stoi(guion.destino().substr(10))); }
  std::string url(std::string_view ruta = "/") const { return "http://" + guion.destino() + std::string(ruta); }
  std::string cabeza(size_t i) {
    std::lock_guard l(m);
    return i < cabezas.size() ? cabezas[i] : "";
  }
};

// A target that sends back what it reads until its client closes.
void devolver(int fd, int) {
  char b[4096];
  for (ssize_t n; (n = ::recv(fd, b, sizeof b, 0)) > 0;) prueba::enviar(fd, std::string_view(b, static_cast<size_t>(n)));
}

// The log's records once there are `n`, for at most 5 s.
std::vector<nlohmann::json> registros(const fs::path& log, size_t n) {
  std::vector<nlohmann::json> r;
  for (int i = 0; i < 250; ++i, std::this_thread::sleep_for(milliseconds(20))) {
    r.clear();
    std::ifstream f(log);
    for (std::string l; std::getline(f, l);) r.push_back(nlohmann::json::parse(l));
    if (r.size() >= n) break;
  }
  return r;
}

std::string hash(const std::string& usuario, const std::string& password) {
  return correr("htpasswd -nbBC 4 '" + usuario + "' '" + password + "' | head -1");
}

TEST(ProxySalida, ForwardsAndTunnelsForAClientOfTheUsersFile) {
  CarpetaTemporal tmp;
  const auto usuarios = tmp.escribir("usuarios", hash("ana", "secreto"));
  Destino d;
  auto s = proxy(R"((users_file: Some(")" + usuarios.string() +
                     R"("), rules: [(networks: ["127.0.0.0/8"], verdict: Allow)], log: Some("s")))",
                 tmp.ruta() / "salida.log");
  ASSERT_TRUE(s);

  EXPECT_EQ(prueba::curl(d.url("/a/b?c=1"), x(s) + " -U ana:secreto -H 'Proxy-Connection: keep-alive' "
                                                    "-H 'Connection: X-Fuera' -H 'X-Fuera: 1' -H 'X-Queda: 2'"),
            "ok 200");
  const std::string vista = d.cabeza(0);
  EXPECT_TRUE(vista.starts_with("GET /a/b?c=1 HTTP/1.1\r\n")) << vista;
  EXPECT_NE(vista.find("\r\nHost: " + d.guion.destino() + "\r\n"), std::string::npos) << vista;
  EXPECT_NE(vista.find("\r\nX-Queda: 2\r\n"), std::string::npos) << vista;
  for (std::string_view fuera : {"proxy-authorization", "proxy-connection", "x-fuera", "\r\nconnection:", "via:",
                                 "forwarded"})
    EXPECT_EQ(minusculas(vista).find(fuera), std::string::npos) << fuera << " in " << vista;

  EXPECT_EQ(prueba::curl(d.url("/por-tunel"), "-p " + x(s) + " -U ana:secreto"), "ok 200");
  EXPECT_TRUE(d.cabeza(1).starts_with("GET /por-tunel HTTP/1.1\r\n")) << d.cabeza(1);

  const auto sin = correr("curl -s -i --max-time 10 " + x(s) + " " + d.url());
  EXPECT_TRUE(sin.starts_with("HTTP/1.1 407 ")) << sin;
  EXPECT_NE(sin.find("Proxy-Authenticate: Basic realm=\"keldo\"\r\n"), std::string::npos) << sin;
  EXPECT_TRUE(sin.ends_with("\r\n\r\n407 hace falta identificarse\n")) << sin;
  EXPECT_TRUE(prueba::curl(d.url(), x(s) + " -U ana:mala").ends_with(" 407"));

  // One record per request, the tunnel's once the tunnel closed, with both directions' bytes.
  const auto r = registros(tmp.ruta() / "salida.log", 4);
  ASSERT_EQ(r.size(), 4u);
  std::map<std::string, nlohmann::json> por_metodo;
  for (const auto& l : r) {
    EXPECT_EQ(l["logger"], "http.log.access.egress");
    EXPECT_EQ(l["keldo"]["terminal"], "egress");
    EXPECT_EQ(l["request"]["proto"], "HTTP/1.1");
    EXPECT_EQ(l["bytes_read"], 0);
    por_metodo[l["request"]["method"].template get<std::string>() + std::to_string(l["status"].template get<int>())] = l;
  }
  const auto& adelante = por_metodo["GET200"];
  EXPECT_EQ(adelante["request"]["uri"], d.url("/a/b?c=1"));
  EXPECT_EQ(adelante["request"]["host"], "127.0.0.1");
  EXPECT_EQ(adelante["user_id"], "ana");
  EXPECT_EQ(adelante["size"], 0);
  EXPECT_EQ(adelante["keldo"]["destino"], d.guion.destino());
  const auto& tunel = por_metodo["CONNECT200"];
  EXPECT_EQ(tunel["request"]["uri"], d.guion.destino());
  EXPECT_GT(tunel["size"].get<uint64_t>(), 90u);  // the GET through it and its answer
  EXPECT_EQ(tunel["user_id"], "ana");
  EXPECT_TRUE(por_metodo["GET407"]["keldo"]["destino"].is_null());
}

TEST(ProxySalida, RefusalsAreAnswersWithTheirTexts) {
  CarpetaTemporal tmp;
  const auto log = tmp.ruta() / "salida.log";
  auto s = proxy("(default: Allow)", log);
  ASSERT_TRUE(s);
  struct Caso {
    std::string pedido, esperado;
  };
  for (const Caso& c : std::vector<Caso>{
           {"GET http://localhost:9/ HTTP/1.1\r\nHost: localhost:9\r\n\r\n",
            "403 la salida a localhost:9 no está permitida ("},
           {"CONNECT [::1]:9 HTTP/1.1\r\nHost: [::1]:9\r\n\r\n",
            "403 la salida a [::1]:9 no está permitida (::1 es una red interna)\n"},
           {"CONNECT [::ffff:127.0.0.1]:9 HTTP/1.1\r\nHost: x\r\n\r\n",
            "403 la salida a [::ffff:127.0.0.1]:9 no está permitida (::ffff:127.0.0.1 es una red interna)\n"},
           {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n",
            "400 esto es un proxy: el pedido va en forma absoluta o es un CONNECT\n"},
           {"GET https://x/ HTTP/1.1\r\nHost: x\r\n\r\n", "400 sólo http:// en forma absoluta; https va por CONNECT\n"},
           {"CONNECT /a HTTP/1.1\r\nHost: x\r\n\r\n", "400 CONNECT sin host:puerto\n"},
       }) {
    Cliente k(puerto(s));
    k.enviar(c.pedido);
    const auto r = k.respuesta();
    const auto cuerpo = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_TRUE(cuerpo.starts_with(c.esperado)) << c.pedido << r;
    if (c.pedido.starts_with("GET http://localhost")) {
      EXPECT_TRUE(cuerpo.ends_with("es una red interna)\n")) << r;
    }
    EXPECT_NE(r.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos) << r;
  }
  // Framing two parsers could read differently is refused before the proxy sees it.
  Cliente doble(puerto(s));
  doble.enviar("POST http://192.0.2.1/ HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_TRUE(doble.hasta_cierre(milliseconds(2000)).starts_with("HTTP/1.1 400 "));

  auto lejos = proxy(R"((clients: [(name: "lejos", networks: ["192.0.2.0/24"])], default: Allow))", log);
  ASSERT_TRUE(lejos);
  EXPECT_EQ(prueba::curl("http://192.0.2.1/", x(lejos)), "403 no sos un cliente de este proxy\n 403");

  // None of these policies names a log.
  EXPECT_EQ(base::prueba::leer_todo(log), "");
}

// A further proxy's reply decides the tunnel by its status word alone.
TEST(ProxySalida, ThroughAFurtherProxy) {
  CarpetaTemporal tmp;
  Destino d;
  auto por = [&](const std::string& otro) {
    return proxy(R"((rules: [(networks: ["127.0.0.0/8"], verdict: Via(")" + otro + R"("))]))", tmp.ruta() / "s.log");
  };
  auto tinyproxy = [&](const std::string& nombre, uint16_t p, const std::string& extra) {
    const auto conf = tmp.escribir(nombre + ".conf", "Port " + std::to_string(p) +
                                                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nMaxClients 50\n" + extra);
    return std::make_unique<prueba::Hijo>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", conf.string()});
  };

  const uint16_t abierto = prueba::puerto_libre();
  auto uno = tinyproxy("abierto", abierto, "");
  ASSERT_TRUE(prueba::esperar_puerto(abierto));
  auto s = por("127.0.0.1:" + std::to_string(abierto));
  ASSERT_TRUE(s);
  EXPECT_EQ(prueba::curl(d.url("/via"), "-p " + x(s)), "ok 200");
  EXPECT_TRUE(d.cabeza(0).starts_with("GET /via HTTP/1.1\r\n")) << d.cabeza(0);

  const uint16_t cerrado = prueba::puerto_libre();
  auto dos = tinyproxy("cerrado", cerrado, "ConnectPort 443\n");
  ASSERT_TRUE(prueba::esperar_puerto(cerrado));
  auto t = por("127.0.0.1:" + std::to_string(cerrado));
  ASSERT_TRUE(t);
  // The body of the answer to a CONNECT sent through `s`.
  auto conectar = [&](const std::shared_ptr<keldo_red::Servidor>& s) {
    Cliente k(puerto(s));
    k.enviar("CONNECT " + d.guion.destino() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto r = k.respuesta();
    return r.substr(std::min(r.size(), r.find("\r\n\r\n") + 4));
  };
  const auto negado = conectar(t);
  EXPECT_TRUE(negado.starts_with("502 el proxy 127.0.0.1:" + std::to_string(cerrado) + " no abrió el túnel: HTTP/1.")) << negado;
  EXPECT_NE(negado.find(" 403 "), std::string::npos) << negado;

  // A stand-in that answers 201; and one whose reply head never ends: judged on its first 8192 bytes.
  std::string pedido_visto;
  Guion creado([&](int fd, int) {
    pedido_visto = prueba::leer_cabeza(fd);
    prueba::enviar(fd, "HTTP/1.1 201 Created\r\n\r\n");
  });
  auto u = por(creado.destino());
  EXPECT_EQ(conectar(u), "502 el proxy " + creado.destino() + " no abrió el túnel: HTTP/1.1 201 Created\n");
  EXPECT_TRUE(pedido_visto.starts_with("CONNECT " + d.guion.destino() + " HTTP/1.1\r\nHost: " + d.guion.destino() +
                                       "\r\nVia: 1.1 keldo-"))
      << pedido_visto;

  std::promise<void> suelta;
  auto soltar = suelta.get_future().share();
  Guion largo([&](int fd, int) {
    prueba::leer_cabeza(fd);
    prueba::enviar(fd, "HTTP/1.1 200 OK\r\nX-Relleno: " + std::string(9000, 'a'));
    soltar.wait_for(std::chrono::seconds(15));
  });
  auto v = por(largo.destino());
  Cliente k(puerto(v));
  k.enviar("CONNECT " + d.guion.destino() + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(prueba::leer_cabeza(k.fd()).starts_with("HTTP/1.1 200 OK\r\n"));
  suelta.set_value();
}

// A further proxy that leads back to this keldo: the CONNECT that comes back in carries this
// keldo's Via entry and is stopped with 508 instead of climbing to the descriptor limit.
TEST(ProxySalida, ARequestThatComesBackIsALoop) {
  CarpetaTemporal tmp;
  std::atomic<uint16_t> vuelta{0};
  std::atomic<int> vueltas{0};
  Guion espejo([&](int fd, int) {  // passes the CONNECT head back to keldo, replies with keldo's reply
    const std::string cabeza = prueba::leer_cabeza(fd);
    ++vueltas;
    Cliente k(vuelta.load());
    k.enviar(cabeza);
    prueba::enviar(fd, k.respuesta());
  });
  auto s = proxy(R"((default: Via(")" + espejo.destino() + R"(")))", tmp.ruta() / "s.log");
  ASSERT_TRUE(s);
  vuelta = puerto(s);
  Cliente k(puerto(s));
  k.enviar("CONNECT 8.8.8.8:443 HTTP/1.1\r\nHost: 8.8.8.8:443\r\n\r\n");
  const auto r = k.respuesta();
  EXPECT_NE(r.find("no abrió el túnel: HTTP/1.1 508 Loop Detected"), std::string::npos) << r;
  EXPECT_EQ(vueltas.load(), 1);

  // The Via entries a request came with go on before this keldo's own: a loop through keldos of
  // other processes, each adding its entry, comes back to one that finds its own.
  std::string visto;
  Guion siguiente([&](int fd, int) {
    visto = prueba::leer_cabeza(fd);
    prueba::enviar(fd, "HTTP/1.1 403 Forbidden\r\n\r\n");
  });
  auto t = proxy(R"((default: Via(")" + siguiente.destino() + R"(")))", tmp.ruta() / "t.log");
  ASSERT_TRUE(t);
  Cliente j(puerto(t));
  j.enviar("CONNECT 8.8.8.8:443 HTTP/1.1\r\nHost: 8.8.8.8:443\r\nVia: 1.1 uno\r\nVia: 1.0 dos\r\n\r\n");
  j.respuesta();
  EXPECT_NE(visto.find("\r\nVia: 1.1 uno, 1.0 dos, 1.1 keldo-"), std::string::npos) << visto;
}

// Two keldos (of one process: one Via entry) that send everything through each other: the
// second meets the first one's entry and stops the loop with 508 at once.
TEST(ProxySalida, TwoKeldosPointingAtEachOtherStopAtOnce) {
  CarpetaTemporal tmp;
  auto a = proxy("(default: Deny, log: Some(\"s\"))", tmp.ruta() / "a.log");
  ASSERT_TRUE(a);
  auto b = proxy(R"((default: Via("127.0.0.1:)" + std::to_string(puerto(a)) + R"("), log: Some("s")))",
                 tmp.ruta() / "b.log");
  ASSERT_TRUE(b);
  auto hacia_b = keldo_core::notacion::leer_config(
      R"((listen: [(address: "127.0.0.1:0", egress: true)], logs: [(name: "s", file: ")" +
      (tmp.ruta() / "a.log").string() + R"(")], egress: Some((default: Via("127.0.0.1:)" +
      std::to_string(puerto(b)) + R"("), log: Some("s")))))");
  ASSERT_TRUE(hacia_b.ok());
  ASSERT_TRUE(a->recargar(*hacia_b));

  Cliente k(puerto(a));
  k.enviar("CONNECT 192.0.2.1:443 HTTP/1.1\r\nHost: 192.0.2.1:443\r\n\r\n");
  const auto r = k.respuesta();
  EXPECT_NE(r.find("no abrió el túnel: HTTP/1.1 508 Loop Detected"), std::string::npos) << r;
  const auto en_a = registros(tmp.ruta() / "a.log", 1);
  const auto en_b = registros(tmp.ruta() / "b.log", 1);
  ASSERT_EQ(en_a.size(), 1u);
  ASSERT_EQ(en_b.size(), 1u);
  EXPECT_EQ(en_a[0]["status"], 502);
  EXPECT_EQ(en_b[0]["status"], 508);
}

// A peer that is no client cannot hold descriptors: each refusal closes its connection, an
// address holds at most max_conns_per_ip connections, and wrong passwords are strikes that ban.
TEST(ProxySalida, PeersThatAreNoClientsHoldNothing) {
  CarpetaTemporal tmp;
  auto lejos = proxy(R"((clients: [(name: "lejos", networks: ["192.0.2.0/24"])], default: Allow))", tmp.ruta() / "s.log",
                     "max_conns_per_ip: 3");
  ASSERT_TRUE(lejos);
  for (int i = 0; i < 2; ++i) {  // the refusal, then the close, whatever the peer asked
    Cliente k(puerto(lejos));
    k.enviar("GET http://192.0.2.1/ HTTP/1.1\r\nHost: 192.0.2.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_TRUE(k.hasta_cierre(milliseconds(5000)).starts_with("HTTP/1.1 403 ")) << i;
    EXPECT_TRUE(k.cerrado());
  }
  // Of four idle connections, three are held and one is closed at once, unanswered. Which one
  // is not fixed: every event loop accepts, so a loop kept from its turn may admit the fourth
  // before the third.
  std::vector<std::unique_ptr<Cliente>> abiertas;
  for (int i = 0; i < 4; ++i) {
    if (i == 3) std::this_thread::sleep_for(milliseconds(200));
    abiertas.push_back(std::make_unique<Cliente>(puerto(lejos)));
  }
  std::this_thread::sleep_for(milliseconds(200));
  int cerradas = 0;
  for (auto& c : abiertas) {
    EXPECT_EQ(c->hasta_cierre(milliseconds(300)), "");
    cerradas += c->cerrado() ? 1 : 0;
  }
  EXPECT_EQ(cerradas, 1);
  abiertas.clear();

  const auto usuarios = tmp.escribir("usuarios", hash("ana", "secreto"));
  auto s = proxy(R"((users_file: Some(")" + usuarios.string() + R"("), default: Allow))", tmp.ruta() / "t.log",
                 "ban_after: 3, ban_secs: 60");
  ASSERT_TRUE(s);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(prueba::curl("http://192.0.2.1/", x(s) + " -U ana:mala").ends_with(" 407")) << i;
  // Banned: the connection closes before any answer, the right password included.
  Cliente vetado(puerto(s));
  vetado.enviar("GET http://192.0.2.1/ HTTP/1.1\r\nHost: 192.0.2.1\r\n\r\n");
  EXPECT_EQ(vetado.hasta_cierre(milliseconds(5000)), "");
}

// Password checks are slow by design: only a few wait for the pool at once and an address no
// more than its share; the others are refused at once with 503 and a strike, instead of queueing
// every thread behind a flood of guesses or keeping a user at another address out.
TEST(ProxySalida, PasswordChecksAreFewAndSharedByAddress) {
  CarpetaTemporal tmp;
  Destino d;
  const auto usuarios = tmp.escribir("usuarios", correr("htpasswd -nbBC 12 ana secreto | head -1"));
  const std::string texto =
      R"((listen: [(address: "127.0.0.1:0", egress: true), (address: "[::1]:0", egress: true)], )"
      R"(limits: (ban_after: 20), egress: Some((users_file: Some(")" +
      usuarios.string() + R"("), rules: [(networks: ["127.0.0.0/8"], verdict: Allow)]))))";
  auto c = keldo_core::notacion::leer_config(texto);
  ASSERT_TRUE(c.ok()) << keldo_core::notacion::mensaje(c.error());
  auto s = keldo_red::Servidor::arrancar(*c, keldo_red::estado::Comun::nuevo(2), std::nullopt, {2});
  ASSERT_TRUE(s);
  const auto direcciones = (*s)->direcciones();
  ASSERT_EQ(direcciones.size(), 2u);
  std::vector<std::unique_ptr<Cliente>> clientes;
  for (int i = 0; i < 24; ++i) {
    clientes.push_back(std::make_unique<Cliente>(direcciones[0].puerto));
    clientes.back()->enviar("GET http://192.0.2.1/ HTTP/1.1\r\nHost: 192.0.2.1\r\n"
                            "Proxy-Authorization: Basic YW5hOm1hbGE=\r\n\r\n");  // ana:mala
  }
  // While those guesses are checked, the user at ::1 gets a check of its own.
  EXPECT_EQ(prueba::curl(d.url(), "-x http://[::1]:" + std::to_string(direcciones[1].puerto) + " -U ana:secreto"),
            "ok 200");
  int rechazos = 0, negados = 0, cortados = 0;
  for (auto& k : clientes) {
    const std::string r = k->hasta_cierre(milliseconds(60000));
    if (r.starts_with("HTTP/1.1 503 ")) {
      ++rechazos;
      EXPECT_NE(r.find("Retry-After: 1\r\n"), std::string::npos) << r;
    }
    if (r.starts_with("HTTP/1.1 407 ")) ++negados;
    if (r.empty()) ++cortados;  // accepted after the ban
  }
  EXPECT_GE(rechazos, 1);  // at most 2 wait; on a loaded machine an early one may be done already
  EXPECT_GE(negados, 1);
  EXPECT_EQ(rechazos + negados + cortados, 24);
  // Every guess was a strike, refused or checked: 20 of them banned the guessing address alone.
  const auto& topes = (*s)->estado()->comun->topes;
  EXPECT_TRUE(topes->castigada(*keldo_red::topes::Ip::leer("127.0.0.1")));
  EXPECT_FALSE(topes->castigada(*keldo_red::topes::Ip::leer("::1")));
}

TEST(ProxySalida, ATargetThatNeverAcceptsIs504AfterTenSeconds) {
  // A listener whose accept queue is full lets further connections hang in the handshake.
  const int lleno = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lleno, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lleno, 0), 0);
  socklen_t l = sizeof a;
  ::getsockname(lleno, reinterpret_cast<sockaddr*>(&a), &l);
  const uint16_t p = ntohs(a.sin_port);
  std::vector<int> cola;
  for (int i = 0; i < 4; ++i) {
    cola.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    (void)::connect(cola.back(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  CarpetaTemporal tmp;
  auto s = proxy(R"((rules: [(networks: ["127.0.0.0/8"], verdict: Allow)]))", tmp.ruta() / "s.log");
  ASSERT_TRUE(s);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(prueba::curl("http://127.0.0.1:" + std::to_string(p) + "/", x(s)), "504 no conecta en 10 s\n 504");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
  ::close(lleno);
  for (int fd : cola) ::close(fd);
}

// The name is looked up once; the address judged is the address connected to, whatever a second
// lookup would say.
TEST(ProxySalida, OneLookupAndTheConnectionGoesToTheCheckedAddress) {
  CarpetaTemporal tmp;
  Destino d;
  auto c = keldo_core::notacion::leer_config(
      R"((egress: Some((rules: [(networks: ["127.0.0.1/32"], verdict: Allow)]))))");
  ASSERT_TRUE(c.ok());
  auto estado = keldo_red::estado::Estado::nuevo(*c, 1, keldo_red::estado::Comun::nuevo(2), nullptr);
  ASSERT_TRUE(estado);
  std::shared_ptr<const keldo_red::estado::Estado> compartido =
      std::make_shared<const keldo_red::estado::Estado>(std::move(*estado));
  std::atomic<int> consultas{0};
  const keldo_red::salida::Resolutor cambiante = [&](const std::string& nombre) -> std::vector<keldo_core::red::Ip> {
    if (nombre != "cambia.prueba") return {};
    return {*keldo_core::red::Ip::leer(consultas++ == 0 ? "127.0.0.1" : "10.9.9.9")};
  };
  auto pedir = [&](const std::string& objetivo) {
    keldo_red::servir::Solicitud p;
    p.metodo = "GET";
    p.objetivo = objetivo;
    p.destino = "/";
    p.cabeceras.anadir("Host", "cambia.prueba");
    p.cuerpo = keldo_red::cuerpo::vacio();
    std::promise<keldo_red::servir::Respuesta> prometida;
    keldo_red::salida::atender(std::move(p), {*keldo_core::red::Ip::leer("127.0.0.1"), 5555}, compartido,
                               [&](keldo_red::servir::Respuesta r) { prometida.set_value(std::move(r)); }, cambiante);
    auto r = prometida.get_future().get();
    auto cuerpo = prueba::leer_todo(r.cuerpo);
    return std::to_string(r.estado) + " " + (cuerpo ? *cuerpo : "?");
  };
  EXPECT_EQ(pedir("http://cambia.prueba:" + std::to_string(d.puerto()) + "/"), "200 ok");
  EXPECT_EQ(consultas, 1);
  EXPECT_EQ(d.cabeza(0).find("GET / HTTP/1.1\r\n"), 0u) << d.cabeza(0);
  EXPECT_EQ(pedir("http://otro.prueba/"), "502 502 otro.prueba no resuelve\n");

  // Validation keeps an egress listener from running without a policy; a state without one refuses.
  auto sin = keldo_red::estado::Estado::nuevo({}, 2, compartido->comun, nullptr);
  ASSERT_TRUE(sin);
  compartido = std::make_shared<const keldo_red::estado::Estado>(std::move(*sin));
  EXPECT_EQ(pedir("http://cambia.prueba/"), "403 403 sin política de salida\n");
}

TEST(ProxySalida, AReloadAppliesFromTheNextRequestOfAnOpenConnection) {
  CarpetaTemporal tmp;
  Destino d;
  const std::string base = R"((listen: [(address: "127.0.0.1:0", egress: true)], egress: Some(()";
  auto c = keldo_core::notacion::leer_config(base + ")))");
  ASSERT_TRUE(c.ok());
  auto s = keldo_red::Servidor::arrancar(*c, keldo_red::estado::Comun::nuevo(2), std::nullopt, {2});
  ASSERT_TRUE(s);
  Cliente k(puerto(*s));
  const std::string pedido = "GET " + d.url() + " HTTP/1.1\r\nHost: " + d.guion.destino() + "\r\n\r\n";
  k.enviar(pedido);
  EXPECT_NE(k.respuesta().find("403 la salida a"), std::string::npos);
  auto abierta = keldo_core::notacion::leer_config(base + R"(rules: [(networks: ["127.0.0.0/8"], verdict: Allow)]))))");
  ASSERT_TRUE(abierta.ok());
  ASSERT_TRUE((*s)->recargar(*abierta));
  k.enviar(pedido);
  EXPECT_TRUE(k.respuesta().ends_with("\r\n\r\nok"));
}

// An unfinished head, an idle connection and a tunnel silent both ways are closed after their
// time-outs; a tunnel that carries bytes stays open.
TEST(ProxySalida, HeadIdleAndQuietTunnelTimeOuts) {
  CarpetaTemporal tmp;
  Guion eco(devolver);
  Destino d;
  const std::string texto =
      R"((listen: [(address: "127.0.0.1:0", egress: true)], limits: (header_timeout: 1, idle_timeout: 1), )"
      R"(egress: Some((rules: [(networks: ["127.0.0.0/8"], verdict: Allow)]))))";
  auto c = keldo_core::notacion::leer_config(texto);
  ASSERT_TRUE(c.ok()) << keldo_core::notacion::mensaje(c.error());
  auto s = keldo_red::Servidor::arrancar(*c, keldo_red::estado::Comun::nuevo(2), std::nullopt, {2});
  ASSERT_TRUE(s);
  Cliente a_medias(puerto(*s)), ociosa(puerto(*s)), quieto(puerto(*s)), vivo(puerto(*s));
  a_medias.enviar("GET " + d.url() + " HTTP/1.1\r\nHost: x\r\n");
  ociosa.enviar("GET " + d.url() + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(ociosa.respuesta().ends_with("\r\n\r\nok"));
  for (Cliente* t : {&quieto, &vivo}) {
    t->enviar("CONNECT " + eco.destino() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(prueba::leer_cabeza(t->fd()).starts_with("HTTP/1.1 200 OK\r\n"));
  }
  for (int i = 0; i < 8; ++i) {  // bytes every 300 ms keep `vivo` open past the idle time-out
    vivo.enviar("sigue");
    EXPECT_EQ(vivo.hasta_cierre(milliseconds(300)), "sigue") << i;
  }
  for (Cliente* cerrada : {&a_medias, &ociosa, &quieto}) {
    cerrada->hasta_cierre(milliseconds(1000));
    EXPECT_TRUE(cerrada->cerrado());
  }
  EXPECT_FALSE(vivo.cerrado());
  // The quiet tunnel leaves the registry right after its client saw the close.
  const auto& tuneles = (*s)->estado()->comun->tuneles_salida;
  for (int i = 0; i < 250 && tuneles->vivos() > 1; ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(tuneles->vivos(), 1u);
}

// A tunnel keeps its client's slot under max_conns_per_ip for its life: two tunnels fill a cap
// of two, a third connection gets nothing, and a tunnel that ends frees its slot.
TEST(ProxySalida, ATunnelKeepsItsSlotUnderThePerAddressCap) {
  CarpetaTemporal tmp;
  Guion eco(devolver);
  auto s = proxy(R"((rules: [(networks: ["127.0.0.0/8"], verdict: Allow)]))", tmp.ruta() / "s.log",
                 "max_conns_per_ip: 2");
  ASSERT_TRUE(s);
  auto abrir = [&] {
    auto k = std::make_unique<Cliente>(puerto(s));
    k->enviar("CONNECT " + eco.destino() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(prueba::leer_cabeza(k->fd()).starts_with("HTTP/1.1 200 OK\r\n"));
    return k;
  };
  auto uno = abrir();
  auto dos = abrir();
  // A tunnel is registered just after its 200 went out.
  const auto& tuneles = s->estado()->comun->tuneles_salida;
  for (int i = 0; i < 250 && tuneles->vivos() < 2; ++i) std::this_thread::sleep_for(milliseconds(20));
  Cliente tercero(puerto(s));
  tercero.enviar("CONNECT " + eco.destino() + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(tercero.hasta_cierre(milliseconds(2000)), "");
  EXPECT_TRUE(tercero.cerrado());

  uno.reset();
  for (int i = 0; i < 250 && tuneles->vivos() > 1; ++i) std::this_thread::sleep_for(milliseconds(20));
  auto otro = abrir();
  otro->enviar("otro");
  EXPECT_EQ(otro->hasta_cierre(milliseconds(500)), "otro");
}

TEST(ProxySalida, ClientsVanishingMidTunnelLeaveNothingBehind) {
  CarpetaTemporal tmp;
  // A target that holds each connection open until its client goes.
  Guion eco([](int fd, int) {
    char b[4096];
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
  });
  auto s = proxy(R"((rules: [(networks: ["127.0.0.0/8"], verdict: Allow)], log: Some("s")))", tmp.ruta() / "s.log");
  ASSERT_TRUE(s);
  const auto descriptores = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  // One tunnel first, so that what is opened once (the log's file) is counted.
  {
    Cliente k(puerto(s));
    k.enviar("CONNECT " + eco.destino() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(prueba::leer_cabeza(k.fd()).starts_with("HTTP/1.1 200 OK\r\n"));
  }
  ASSERT_EQ(registros(tmp.ruta() / "s.log", 1).size(), 1u);
  const auto antes = descriptores();
  {
    std::vector<std::unique_ptr<Cliente>> clientes;
    for (int i = 0; i < 20; ++i) {
      auto k = std::make_unique<Cliente>(puerto(s));
      k->enviar("CONNECT " + eco.destino() + " HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_TRUE(prueba::leer_cabeza(k->fd()).starts_with("HTTP/1.1 200 OK\r\n"));
      k->enviar("a medias");
      // Half of them reset the connection instead of closing it.
      if (i % 2) {
        linger sin{1, 0};
        ::setsockopt(k->fd(), SOL_SOCKET, SO_LINGER, &sin, sizeof sin);
      }
      clientes.push_back(std::move(k));
    }
  }
  const auto& tuneles = s->estado()->comun->tuneles_salida;
  for (int i = 0; i < 250 && (tuneles->vivos() > 0 || descriptores() > antes); ++i)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(tuneles->vivos(), 0u);
  EXPECT_LE(descriptores(), antes);
  EXPECT_EQ(registros(tmp.ruta() / "s.log", 21).size(), 21u);
}

// A server torn down right after handing a tunnel over, or while a further proxy has yet to
// answer, ends its tunnels before its loops go; the sanitizer builds check the memory.
TEST(ProxySalida, TearingDownEndsTunnelsJustOpenedOrStillOpening) {
  CarpetaTemporal tmp;
  Guion eco(devolver);
  const std::string pedido = "CONNECT " + eco.destino() + " HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int ronda = 0; ronda < 24; ++ronda) {
    auto s = proxy(R"((rules: [(networks: ["127.0.0.0/8"], verdict: Allow)]))", tmp.ruta() / "s.log");
    ASSERT_TRUE(s);
    Cliente k(puerto(s));
    k.enviar(pedido);
    ASSERT_TRUE(prueba::leer_cabeza(k.fd()).starts_with("HTTP/1.1 200 OK\r\n"));
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (ronda % 8)));
    s.reset();
    k.hasta_cierre(milliseconds(5000));
    EXPECT_TRUE(k.cerrado()) << ronda;
  }

  std::promise<void> visto, suelta;
  auto soltar = suelta.get_future().share();
  Guion tarde([&](int fd, int) {
    prueba::leer_cabeza(fd);
    visto.set_value();
    soltar.wait_for(std::chrono::seconds(15));
    prueba::enviar(fd, "HTTP/1.1 200 OK\r\n\r\n");
    char b[64];
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
  });
  auto s = proxy(R"((rules: [(networks: ["127.0.0.0/8"], verdict: Via(")" + tarde.destino() + R"("))]))",
                 tmp.ruta() / "s.log");
  ASSERT_TRUE(s);
  Cliente k(puerto(s));
  k.enviar(pedido);
  const bool pidio = visto.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  s.reset();
  suelta.set_value();
  ASSERT_TRUE(pidio);
  k.hasta_cierre(milliseconds(5000));
  EXPECT_TRUE(k.cerrado());
}

}  // namespace

namespace {

// Many tunnels at once, driven from one thread: each client sends `bytes` through its tunnel to
// an echoing target and must get them all back before both sides close.
TEST(ProxySalida, AThousandTunnelsRelayAMebibyteEachWay) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr size_t kBytes = 64 << 10;  // the sanitizers' cost; the plain build relays the whole mebibyte
#else
  constexpr size_t kBytes = 1 << 20;
#endif
  rlimit limite{};
  ::getrlimit(RLIMIT_NOFILE, &limite);
  limite.rlim_cur = std::max<rlim_t>(limite.rlim_cur, std::min<rlim_t>(limite.rlim_max, 8192));
  ::setrlimit(RLIMIT_NOFILE, &limite);
  // Four descriptors a tunnel in this one process: client, target, and keldo's two.
  const int tuneles = static_cast<int>(std::min<rlim_t>(1000, (limite.rlim_cur - 200) / 4));
  ASSERT_GE(tuneles, 200);

  CarpetaTemporal tmp;
  auto s = proxy(R"((rules: [(networks: ["127.0.0.0/8"], verdict: Allow)]))", tmp.ruta() / "s.log",
                 "max_conns_per_ip: 4000");  // a thousand clients from one address
  ASSERT_TRUE(s);
  const int oyente = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(oyente, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(oyente, 4096), 0);
  socklen_t l = sizeof a;
  ::getsockname(oyente, reinterpret_cast<sockaddr*>(&a), &l);
  const std::string pedido = "CONNECT 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + " HTTP/1.1\r\nHost: x\r\n\r\n";

  struct Lado {
    int fd = -1;
    int fase = 0;  // client: 0 connecting, 1 reading the 200, 2 relaying; target: 2
    std::string cabeza, pendiente;
    size_t enviados = 0, recibidos = 0;
    bool fin_envio = false, fin_lectura = false;
  };
  std::vector<Lado> lados;
  sockaddr_in px = a;
  px.sin_port = htons(puerto(s));
  for (int i = 0; i < tuneles; ++i) {
    Lado c;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    (void)::connect(c.fd, reinterpret_cast<sockaddr*>(&px), sizeof px);
    lados.push_back(std::move(c));
  }
  const std::string datos(kBytes, 'x');
  std::vector<char> b(65536);
  int completos = 0;
  const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::vector<pollfd> pf;
  while (completos < tuneles && std::chrono::steady_clock::now() < hasta) {
    pf.assign(1, pollfd{oyente, POLLIN, 0});
    for (const auto& x : lados) {
      short ev = 0;
      if (x.fd >= 0) {
        if (x.fase == 0 || (x.fase == 2 && x.cabeza == "destino" && !x.pendiente.empty()) ||
            (x.fase == 2 && x.cabeza != "destino" && !x.fin_envio))
          ev |= POLLOUT;
        if (x.fase != 0 && !x.fin_lectura && x.pendiente.size() < 65536) ev |= POLLIN;
      }
      pf.push_back(pollfd{x.fd, ev, 0});
    }
    if (::poll(pf.data(), pf.size(), 1000) <= 0) continue;
    if (pf[0].revents & POLLIN)
      for (int fd; (fd = ::accept4(oyente, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        Lado d;
        d.fd = fd;
        d.fase = 2;
        d.cabeza = "destino";
        lados.push_back(std::move(d));
      }
    for (size_t i = 0; i + 1 < pf.size(); ++i) {
      Lado& x = lados[i];
      const short r = pf[i + 1].revents;
      if (x.fd < 0 || r == 0) continue;
      const bool destino = x.cabeza == "destino";
      if (x.fase == 0 && (r & POLLOUT)) {
        (void)!::send(x.fd, pedido.data(), pedido.size(), MSG_NOSIGNAL);
        x.fase = 1;
        continue;
      }
      if (r & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(x.fd, b.data(), b.size(), 0);
        if (n > 0) {
          if (x.fase == 1) {
            x.cabeza.append(b.data(), static_cast<size_t>(n));
            if (x.cabeza.find("\r\n\r\n") != std::string::npos) x.fase = 2;
          } else if (destino) {
            x.pendiente.append(b.data(), static_cast<size_t>(n));
          } else {
            x.recibidos += static_cast<size_t>(n);
          }
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          x.fin_lectura = true;
        }
      }
      if (x.fase == 2 && (r & POLLOUT)) {
        if (destino && !x.pendiente.empty()) {
          const ssize_t n = ::send(x.fd, x.pendiente.data(), x.pendiente.size(), MSG_NOSIGNAL);
          if (n > 0) x.pendiente.erase(0, static_cast<size_t>(n));
        } else if (!destino && !x.fin_envio) {
          const ssize_t n = ::send(x.fd, datos.data() + x.enviados, kBytes - x.enviados, MSG_NOSIGNAL);
          if (n > 0) x.enviados += static_cast<size_t>(n);
          if (x.enviados == kBytes) {
            ::shutdown(x.fd, SHUT_WR);
            x.fin_envio = true;
          }
        }
      }
      if (destino && x.fin_lectura && x.pendiente.empty()) {
        ::close(x.fd);
        x.fd = -1;
      } else if (!destino && x.fin_lectura) {
        EXPECT_EQ(x.recibidos, kBytes);
        completos += x.recibidos == kBytes;
        ::close(x.fd);
        x.fd = -1;
        if (x.recibidos != kBytes) break;
      }
    }
  }
  EXPECT_EQ(completos, tuneles);
  for (auto& x : lados)
    if (x.fd >= 0) ::close(x.fd);
  ::close(oyente);
  const auto& vivos = s->estado()->comun->tuneles_salida;
  for (int i = 0; i < 250 && vivos->vivos() > 0; ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(vivos->vivos(), 0u);
}

}  // namespace
