// `keldo serve` as a process: listening line, control socket, SIGHUP, SIGTERM, --user.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "keldo_arbol/paquete.hpp"
#include "keldo_arbol/remoto.hpp"
#include "keldo_red/tramos.hpp"
#include "base/prueba.hpp"
#include "keldo_cli/control.hpp"
#include "keldo_cli/privilegio.hpp"
#include "proceso_prueba.hpp"

namespace keldo {
namespace {

namespace fs = std::filesystem;

// Sends one GET over a new connection and returns the raw answer, head and body together, or ""
// when the connection fails. "Connection: close" makes the server end the stream, which is how the
// read loop knows the answer is complete.
std::string pedir_http(const std::string& direccion, const std::string& ruta) {
  auto dos_puntos = direccion.rfind(':');
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_port = htons(static_cast<uint16_t>(std::stoi(direccion.substr(dos_puntos + 1))));
  ::inet_pton(AF_INET, direccion.substr(0, dos_puntos).c_str(), &d.sin_addr);
  base::Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&d), sizeof(d)) != 0) return "";
  base::escribir_todo(fd.get(), "GET " + ruta + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string todo;
  char b[4096];
  for (ssize_t n; (n = ::read(fd.get(), b, sizeof(b))) > 0;) todo.append(b, static_cast<size_t>(n));
  return todo;
}

// Gives each test its own folder with a page, a configuration, an access log and a control socket
// path. A test may rewrite the configuration, then starts a Proceso with argumentos() and calls
// arrancado() first, since that takes the first line of standard error and yields the port to
// connect to.
class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta_.escribir("www/index.html", "hola\n");
    escribir_config("");
  }
  // `otra_ruta` goes ahead of the Files route, so it has to bring its own trailing ", " or be
  // empty. Port 0 lets the kernel pick a free port, so tests do not collide on a fixed one.
  void escribir_config(const std::string& otra_ruta, const std::string& formato = "Json") {
    carpeta_.escribir("keldo.conf",
                      "(listen: [(address: \"127.0.0.1:0\")], sites: [(names: [\"*\"], tls: Off, log: Some(\"a\"), "
                      "routes: [" +
                          otra_ruta + "(actions: [Files(root: \"" + (carpeta_ / "www").string() +
                          "\")])])], logs: [(name: \"a\", format: " + formato + ", file: \"" +
                          (carpeta_ / "acceso.log").string() + "\")])");
  }
  std::vector<std::string> argumentos() {
    return {"serve", "--config", (carpeta_ / "keldo.conf").string(), "--control", socket_.string()};
  }
  // The bound address, from the listening line.
  std::string arrancado(Proceso& p) {
    auto l = p.linea();
    EXPECT_TRUE(l && l->starts_with("keldo: escuchando en 127.0.0.1:")) << l.value_or("(nada)");
    return l ? l->substr(std::string("keldo: escuchando en ").size()) : "";
  }

  base::prueba::CarpetaTemporal carpeta_;
  // Built from `carpeta_`, so it must stay declared after it.
  fs::path socket_ = carpeta_ / "run/control.sock";
};

// Takes one server through its whole life: serve, report status, refuse a broken configuration,
// accept a good one and stop. The order matters, as the version numbers and the lines on standard
// error are compared exactly.
TEST_F(Serve, ServesReloadsAndDrains) {
  Proceso p(argumentos());
  const std::string direccion = arrancado(p);
  EXPECT_TRUE(pedir_http(direccion, "/index.html").ends_with("\r\n\r\nhola\n"));

  // The socket is opened right after the listening line; wait for it.
  base::Resultado<control::Cliente, std::string> cliente = base::fallo(std::string());
  // Up to 200 tries 10 ms apart, about 2 s. The assignment inside the condition keeps the last
  // error for the assertion that follows.
  for (int i = 0; i < 200 && !(cliente = control::Cliente::conectar(socket_)); ++i) ::usleep(10000);
  ASSERT_TRUE(cliente) << cliente.error();
  auto estado = cliente->pedir({{"do", "status"}});
  ASSERT_TRUE(estado) << estado.error();
  // Status must give the port really bound, not the 0 written in the configuration.
  EXPECT_EQ((*estado)["listening"], nlohmann::json::array({direccion}));
  EXPECT_EQ((*estado)["version"], 1);
  EXPECT_EQ((*estado)["log_lines_lost"], 0);
  std::string registro;
  // The record may reach the file after the client has its answer, so this waits up to about 2 s
  // for it. Only one request has been made so far, which is why the whole file parses as a single
  // JSON value.
  for (int i = 0; i < 200 && registro.empty(); ++i, ::usleep(10000))
    registro = base::prueba::leer_todo(carpeta_ / "acceso.log");
  EXPECT_EQ(nlohmann::json::parse(registro)["request"]["uri"], "/index.html");

  carpeta_.escribir("keldo.conf", "(");
  ::kill(p.pid(), SIGHUP);
  // Waiting for this line also makes sure the reload has been tried before the next request is
  // sent.
  auto roto = p.linea();
  ASSERT_TRUE(roto);
  EXPECT_TRUE(roto->starts_with("keldo: SIGHUP → {\"errors\":[\"" + (carpeta_ / "keldo.conf").string() + ": "))
      << *roto;
  EXPECT_TRUE(pedir_http(direccion, "/index.html").ends_with("hola\n"));  // the old state serves on

  // The new route comes before Files, which would otherwise be asked for a "/nuevo" that is not in
  // the folder.
  escribir_config("(match: (path: [\"/nuevo\"]), actions: [Respond(status: 200, body: Some(\"nuevo\"))]), ");
  ::kill(p.pid(), SIGHUP);
  // Version 2 follows 1 directly: the failed reload used up no number.
  EXPECT_EQ(p.linea(), "keldo: SIGHUP → {\"ok\":true,\"version\":2}");
  EXPECT_TRUE(pedir_http(direccion, "/nuevo").ends_with("nuevo"));

  ::kill(p.pid(), SIGTERM);
  auto [resto, estado_salida] = p.esperar();
  // An exact match, so any further line on standard error during the shutdown fails the test.
  EXPECT_EQ(resto, "keldo: apagando (drenaje de hasta 30 s)\n");
  EXPECT_EQ(estado_salida, 0);
  // symlink_status asks about the path itself, so this holds only when the socket's entry is gone
  // from the folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
}

// Records queued when SIGTERM comes are written out before the process exits, in both formats.
TEST_F(Serve, AStopKeepsEveryAccessRecord) {
  // All 400 requests travel in one pipelined batch on one connection, and only the last asks for
  // it to be closed. That leaves many records in flight when the answers end.
  constexpr int kPedidos = 400;
  std::string tanda;
  for (int i = 0; i < kPedidos; ++i)
    tanda += std::string("GET /index.html HTTP/1.1\r\nHost: x\r\n") + (i + 1 == kPedidos ? "Connection: close\r\n" : "") +
             "\r\n";
  for (const std::string formato : {"Json", "Binary"}) {
    // Whether a record is still queued when the signal lands is a matter of timing, so each format
    // gets ten tries.
    for (int vuelta = 0; vuelta < 10; ++vuelta) {
      // The rounds share one folder; records left from an earlier round would upset the count of
      // 400.
      fs::remove(carpeta_ / "acceso.log");
      escribir_config("", formato);
      Proceso p(argumentos());
      const std::string direccion = arrancado(p);
      const auto dos_puntos = direccion.rfind(':');
      sockaddr_in d{};
      d.sin_family = AF_INET;
      d.sin_port = htons(static_cast<uint16_t>(std::stoi(direccion.substr(dos_puntos + 1))));
      ::inet_pton(AF_INET, "127.0.0.1", &d.sin_addr);
      {
        base::Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&d), sizeof(d)), 0);
        base::escribir_todo(fd.get(), tanda);
        char b[65536];
        // Reads until the server closes, so all the answers have been sent before SIGTERM follows
        // at once.
        while (::read(fd.get(), b, sizeof(b)) > 0) {
        }
      }
      ::kill(p.pid(), SIGTERM);
      EXPECT_EQ(p.esperar().second, 0);
      size_t registros = 0;
      if (formato == "Json") {
        const std::string texto = base::prueba::leer_todo(carpeta_ / "acceso.log");
        // JSON records take one line each, so the line ends count them.
        registros = static_cast<size_t>(std::count(texto.begin(), texto.end(), '\n'));
      } else {
        auto lector = keldo_red::tramos::Lector::de_archivo(carpeta_ / "acceso.log");
        ASSERT_TRUE(lector);
        // `siguiente` has two layers: the outer one is empty at the end of the file, the inner one
        // holds a failure if a block cannot be read. A block can hold several rows, so rows are
        // added up rather than blocks.
        while (auto tramo = lector->siguiente()) {
          ASSERT_TRUE(*tramo);
          registros += (**tramo).filas.size();
        }
      }
      EXPECT_EQ(registros, size_t{kPedidos}) << formato << " run " << vuelta;
    }
  }
}

// Runs the server twice over the same state folder. The authority made in the first run must
// survive the restart, and a client that trusts only the first run's copy must accept the second
// run's certificates.
TEST_F(Serve, ServesHttpsWithInternalCertificatesAcrossARestart) {
  const fs::path estado = carpeta_ / "estado";
  carpeta_.escribir("keldo.conf", "(listen: [(address: \"127.0.0.1:0\", tls: true)], tls: (state_dir: \"" +
                                      estado.string() +
                                      "\"), sites: [(names: [\"shop.site.example\", \"127.0.0.1\"], tls: Internal, "
                                      "log: Some(\"a\"), routes: [(actions: [Files(root: \"" +
                                      (carpeta_ / "www").string() + "\")])])], logs: [(name: \"a\", file: \"" +
                                      (carpeta_ / "acceso.log").string() + "\")])");
  const fs::path ca = estado / "tls" / "ca-interna" / "ca.pem";
  const fs::path ca_vieja = carpeta_ / "ca-vieja.pem";
  std::string clave;
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    Proceso p(argumentos());
    const std::string direccion = arrancado(p);
    const std::string puerto = direccion.substr(direccion.rfind(':') + 1);
    if (vuelta == 0) {
      // Keeps the first run's certificate outside the state folder, so a restart that replaced the
      // original could not also replace what curl trusts below.
      fs::copy_file(ca, ca_vieja);
      clave = base::prueba::leer_todo(estado / "tls" / "ca-interna" / "ca.key");
    }
    // Compares the key with itself in the first round; the second round is the one that proves the
    // restart kept it.
    EXPECT_EQ(base::prueba::leer_todo(estado / "tls" / "ca-interna" / "ca.key"), clave);
    // The first run's authority still vouches for what the second run issues.
    const auto h2 = base::prueba::ejecutar("curl -s -i --max-time 10 --cacert " + ca_vieja.string() +
                                           " --resolve shop.site.example:" + puerto +
                                           ":127.0.0.1 https://shop.site.example:" + puerto + "/index.html")
                        .salida;
    // curl offers HTTP/2 during the TLS handshake when no version is asked for, so this status
    // line also shows that the server agreed to it. --resolve supplies the address without DNS
    // while the name is still sent and verified.
    EXPECT_TRUE(h2.starts_with("HTTP/2 200")) << h2;
    EXPECT_TRUE(h2.ends_with("\r\n\r\nhola\n")) << h2;
    const auto h1 = base::prueba::ejecutar("curl -s -i --http1.1 --max-time 10 --cacert " + ca.string() +
                                           " --resolve shop.site.example:" + puerto +
                                           ":127.0.0.1 https://shop.site.example:" + puerto + "/index.html")
                        .salida;
    EXPECT_TRUE(h1.starts_with("HTTP/1.1 200")) << h1;
    // The address's own certificate, for a client that names it (curl sends no SNI for an IP).
    const auto ip = base::prueba::ejecutar("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + puerto +
                                           " -servername 127.0.0.1 -verify_ip 127.0.0.1 -CAfile " + ca.string() +
                                           " 2>&1")
                        .salida;
    // openssl can complete a handshake even when verification fails, so the verdict is looked for
    // in its output.
    EXPECT_NE(ip.find("Verify return code: 0 (ok)"), std::string::npos) << ip;

    base::Resultado<control::Cliente, std::string> cliente = base::fallo(std::string());
    for (int i = 0; i < 200 && !(cliente = control::Cliente::conectar(socket_)); ++i) ::usleep(10000);
    ASSERT_TRUE(cliente) << cliente.error();
    auto estado_json = cliente->pedir({{"do", "status"}});
    ASSERT_TRUE(estado_json);
    const auto& certs = (*estado_json)["certificates"];
    ASSERT_EQ(certs.size(), 2u) << estado_json->dump();
    // The address comes first although the configuration names it second, so the indexes below
    // follow the order of the status answer, not that of the file.
    EXPECT_EQ(certs[0]["name"], "127.0.0.1");
    EXPECT_EQ(certs[1]["name"], "shop.site.example");
    EXPECT_EQ(certs[1]["source"], "interno");
    // More than 89 days must remain, that is 89 × 86400 = 7,689,600 seconds from now.
    EXPECT_GT(certs[1]["expires"].get<int64_t>(), ::time(nullptr) + 89 * 86400);
    ::kill(p.pid(), SIGTERM);
    // Waits for the exit, so the next round starts on a state folder nobody else is using, and the
    // log is complete when it is read after the loop.
    p.esperar();
  }
  std::string registro = base::prueba::leer_todo(carpeta_ / "acceso.log");
  // Both rounds log to the same file; its first line belongs to the first curl request. In its JA4
  // fingerprint "t13d" stands for TCP, TLS 1.3 and a server name given as a domain.
  const auto primera = nlohmann::json::parse(registro.substr(0, registro.find('\n')));
  EXPECT_TRUE(primera["keldo"]["ja4"].get<std::string>().starts_with("t13d")) << primera.dump();
}

// A TLS connection that waits between requests holds its session and little else, not the
// 70-100 KB of record buffers it once kept: 400 of them, each after one HTTP/1.1 request.
TEST_F(Serve, IdleTlsConnectionsHoldLittleMemory) {
  carpeta_.escribir("keldo.conf", "(listen: [(address: \"127.0.0.1:0\", tls: true)], tls: (state_dir: \"" +
                                      (carpeta_ / "estado").string() +
                                      "\"), limits: (max_conns_per_ip: 5000), sites: [(names: [\"localhost\"], "
                                      "tls: Internal, routes: [(actions: [Files(root: \"" +
                                      (carpeta_ / "www").string() + "\")])])])");
  Proceso p(argumentos());
  const std::string direccion = arrancado(p);
  const std::string puerto = direccion.substr(direccion.rfind(':') + 1);
  // The first connections warm the allocator; the growth over the next 400 is what they cost.
  carpeta_.escribir("ociosas.py", R"(import socket, ssl, sys
pid, puerto = int(sys.argv[1]), int(sys.argv[2])
def rss():
    for l in open(f"/proc/{pid}/status"):
        if l.startswith("VmRSS:"): return int(l.split()[1])
ctx = ssl.create_default_context()
ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
abiertas = []
def abrir(n):
    for _ in range(n):
        s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", puerto), timeout=30), server_hostname="localhost")
        s.sendall(b"GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n")
        recibido = b""
        while not recibido.endswith(b"hola\n"): recibido += s.recv(4096)
        abiertas.append(s)
abrir(200)
antes = rss()
abrir(400)
print((rss() - antes) / 400)
)");
  // The script keeps its sockets in a list, as Python would close them once unreferenced. It
  // prints the growth of the server's VmRSS, in KiB, divided by 400: a growth of 20,000 would give
  // 50.0, which already fails the limit below. Standard error is merged in, so a Python failure
  // shows up in the assertion's message.
  const auto r = base::prueba::ejecutar("python3 " + (carpeta_ / "ociosas.py").string() + " " +
                                        std::to_string(p.pid()) + " " + puerto + " 2>&1");
  ASSERT_EQ(r.codigo, 0) << r.salida;
// A sanitizer's own memory is no measure of keldo's.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(std::stod(r.salida), 50.0) << "KiB per idle TLS connection";
#endif
  ::kill(p.pid(), SIGTERM);
  p.esperar();
}

// Bodies over TLS are written record after record from the file's bytes: what arrives over
// HTTP/1.1 and HTTP/2 is the file, byte for byte, from one record to many writes' worth.
TEST_F(Serve, FilesOverTlsArriveByteForByte) {
  carpeta_.escribir("keldo.conf", "(listen: [(address: \"127.0.0.1:0\", tls: true)], tls: (state_dir: \"" +
                                      (carpeta_ / "estado").string() +
                                      "\"), sites: [(names: [\"localhost\"], tls: Internal, routes: [(actions: "
                                      "[Files(root: \"" +
                                      (carpeta_ / "www").string() + "\")])])])");
  // A TLS record carries at most 16 KiB of plain text, so 1000 bytes fit in one, 100 KiB need at
  // least 7 and 3 MiB at least 192.
  for (const size_t largo : {size_t{1000}, size_t{100} << 10, size_t{3} << 20}) {
    std::string cuerpo(largo, '\0');
    uint32_t x = static_cast<uint32_t>(largo);
    // A repeatable pseudo-random sequence seeded with the length, relying on unsigned wraparound
    // and keeping the top byte of each step. For 1000 the first step gives 2,678,429,223, whose
    // top byte is 159. With varied bytes, a piece that is lost, repeated or out of place shows up
    // in the comparison, which a uniform body would hide.
    for (auto& c : cuerpo) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    carpeta_.escribir("www/b" + std::to_string(largo) + ".bin", cuerpo);
  }
  Proceso p(argumentos());
  const std::string direccion = arrancado(p);
  const std::string puerto = direccion.substr(direccion.rfind(':') + 1);
  // These sizes must match the ones written above, because the file names are made from them.
  for (const size_t largo : {size_t{1000}, size_t{100} << 10, size_t{3} << 20}) {
    const std::string nombre = "b" + std::to_string(largo) + ".bin";
    for (const std::string version : {"--http1.1", "--http2"}) {
      const auto r = base::prueba::ejecutar("curl -sk --max-time 30 " + version + " -o " + (carpeta_ / "bajado").string() +
                                            " https://localhost:" + puerto + "/" + nombre + " 2>&1");
      // Must stop the test here: "bajado" is reused, so after a failed download it could still
      // hold an earlier file.
      ASSERT_EQ(r.codigo, 0) << r.salida;
      // Compared inside EXPECT_TRUE so that a mismatch prints the file name and version rather
      // than megabytes of binary data.
      EXPECT_TRUE(base::prueba::leer_todo(carpeta_ / "bajado") == base::prueba::leer_todo(carpeta_ / "www" / nombre))
          << nombre << " " << version;
    }
  }
  ::kill(p.pid(), SIGTERM);
  p.esperar();
}

// Both servers must give up by themselves: no signal is sent, and esperar() returns once standard
// error ends and the process has exited with 1.
TEST_F(Serve, TlsProblemsStopTheStartWithTheirReason) {
  // A plain file sits where the state folder should go, so the folder cannot be created or used.
  carpeta_.escribir("estado", "un archivo donde iría una carpeta");
  carpeta_.escribir("keldo.conf", "(listen: [(address: \"127.0.0.1:0\", tls: true)], tls: (state_dir: \"" +
                                      (carpeta_ / "estado").string() + "\"), sites: [])");
  Proceso p(argumentos());
  auto [err, estado] = p.esperar();
  EXPECT_EQ(estado, 1);
  EXPECT_TRUE(err.starts_with("keldo: estado TLS " + (carpeta_ / "estado").string() + ": ")) << err;

  // HTTP/3 runs over QUIC, which has TLS built in, so a listener that asks for it without tls is a
  // configuration error.
  carpeta_.escribir("keldo.conf", "(listen: [(address: \"127.0.0.1:0\", http3: true)], sites: [])");
  Proceso q(argumentos());
  auto [err3, estado3] = q.esperar();
  EXPECT_EQ(estado3, 1);
  EXPECT_NE(err3.find("http3 va sólo en una escucha con tls"), std::string::npos) << err3;
}

// The configuration has two separate mistakes, the address "x" and the status 2, and one start
// must report both instead of stopping at the first.
TEST_F(Serve, EveryProblemOnItsOwnLine) {
  carpeta_.escribir(
      "keldo.conf",
      "(listen: [(address: \"x\")], sites: [(names: [\"a\"], routes: [(actions: [Respond(status: 2)])])])");
  Proceso p(argumentos());
  auto [err, estado] = p.esperar();
  EXPECT_EQ(estado, 1);
  EXPECT_TRUE(err.starts_with("keldo: \n  ")) << err;
  // Three line ends at the least: one after the "keldo: " heading and one for each of the two
  // problems.
  EXPECT_GE(std::count(err.begin(), err.end(), '\n'), 3) << err;
  // A rejected configuration must stop the start before the control socket is opened.
  EXPECT_FALSE(fs::exists(socket_));
}

TEST_F(Serve, RunsAsTheUserItIsGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "--user needs root: run the tests as root to check it";
  const std::string usuario = "keldo-serve-" + std::to_string(::getpid());
  if (std::system(("useradd -r -M -s /usr/sbin/nologin " + usuario + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "useradd could not make a throwaway user";
  // Removes the user on any way out of the test, failed assertions included. It is declared before
  // the Proceso and so destroyed after it: by then the server has been killed and reaped, and the
  // account has no running process left.
  struct Borrar {
    std::string u;
    ~Borrar() { (void)std::system(("userdel " + u + " >/dev/null 2>&1").c_str()); }
  } borrar{usuario};
  auto [uid, gid] = *privilegio::ids(usuario);

  // The socket's folder is the user's, as an administrator prepares /run/keldo.
  fs::permissions(carpeta_.ruta(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // The server opens its socket after it has given up root, so this folder must already be
  // writable by the new user. The folder above has mode 0711, which lets that user pass through
  // without listing it.
  fs::create_directories(socket_.parent_path());
  ASSERT_EQ(::chown(socket_.parent_path().c_str(), uid, gid), 0);

  auto args = argumentos();
  args.insert(args.end(), {"--user", usuario});
  Proceso p(args);
  arrancado(p);
  // The listening line has already been taken by arrancado(), so this also fixes the order: listen
  // first, drop afterwards.
  EXPECT_EQ(p.linea(),
            "keldo: corriendo como " + usuario + " (uid " + std::to_string(uid) + ", gid " + std::to_string(gid) + ")");
  // The drop is announced before the socket has to exist, hence the wait of up to about 2 s.
  for (int i = 0; i < 200 && !fs::exists(fs::symlink_status(socket_)); ++i) ::usleep(10000);
  struct ::stat st {};
  ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);  // opened after the drop

  const std::string u = std::to_string(uid), g = std::to_string(gid);
  int hilos = 0;
  // Reads the server's threads from outside, since credentials belong to each thread; one left as
  // root would show here.
  for (const auto& tarea : fs::directory_iterator("/proc/" + std::to_string(p.pid()) + "/task")) {
    ++hilos;
    std::ifstream estado(tarea.path() / "status");
    for (std::string linea; std::getline(estado, linea);) {
      if (linea.starts_with("Uid:")) { EXPECT_EQ(linea, "Uid:\t" + u + "\t" + u + "\t" + u + "\t" + u); }
      if (linea.starts_with("Gid:")) { EXPECT_EQ(linea, "Gid:\t" + g + "\t" + g + "\t" + g + "\t" + g); }
    }
  }
  // More than one thread must have been seen, otherwise the loop would have proved nothing about
  // the workers.
  EXPECT_GT(hilos, 1);
  ::kill(p.pid(), SIGINT);
  // SIGINT must end in a normal exit with status 0, as SIGTERM does in the other tests.
  EXPECT_EQ(p.esperar().second, 0);
}

// Killed with SIGKILL at a random moment of a cold publish over its control socket, whose
// blobs are synced together per connection, the server leaves a store that reads whole: every
// blob under its own name holds its bytes, and the tree's pointer, if any, names a publication
// whose every file is there. Started again, it takes the same publication whole.
TEST_F(Serve, AColdPublishOverTheSocketKilledAtAnyMomentLeavesTheStoreWhole) {
  keldo_arbol::manifiesto::Semilla semilla;
  // A fixed seed gives the same key pair each time, so the public key written in the configuration
  // matches the one that signs the publication.
  semilla.fill(3);
  const std::string clave = base::hex(keldo_arbol::manifiesto::clave_publica(semilla));
  const fs::path store = carpeta_ / "store";
  carpeta_.escribir("keldo.conf", "(listen: [(address: \"127.0.0.1:0\")], store: Some(\"" + store.string() +
                                      "\"), trees: {\"t\": [\"" + clave +
                                      "\"]}, sites: [(names: [\"*\"], tls: Off, routes: [(actions: [Respond(status: 204)])])])");
  for (int i = 0; i < 120; ++i)
    carpeta_.escribir("sitio/p" + std::to_string(i) + ".txt",
                      std::string(static_cast<std::size_t>(1500 + i), static_cast<char>('a' + i % 26)) + std::to_string(i));
  const auto paquete = keldo_arbol::paquete::Paquete::desde_dir(carpeta_ / "sitio", "t", {.comprimir = false},
                                                                keldo_arbol::paquete::tipos_del_servidor());
  ASSERT_TRUE(paquete);
  // Publishes once to a freshly started server, killed after `matar_us` when given.
  const auto publicar = [&](std::optional<int> matar_us) {
    // Lives only as long as this call: its destructor kills and reaps the server if the thread
    // below has not. When publicar returns, no server is using the store and the checks can open
    // it.
    Proceso p(argumentos());
    arrancado(p);
    // Connecting, rather than looking for the file, tells a live server from a socket file left
    // behind by a killed one. It also makes the delay count from the moment the server can be
    // reached.
    for (int i = 0; i < 200 && !control::Cliente::conectar(socket_); ++i) ::usleep(10000);
    std::thread asesino;
    if (matar_us) asesino = std::thread([&] {
      ::usleep(static_cast<useconds_t>(*matar_us));
      ::kill(p.pid(), SIGKILL);
    });
    auto r = keldo_arbol::remoto::publicar(socket_, *paquete, semilla, "");
    // Joined before the Proceso is destroyed. Until the process is reaped its PID cannot be
    // reused, so the signal cannot hit a different process.
    if (asesino.joinable()) asesino.join();
    return r;
  };
  // Checks the store from both ends: the bytes of each blob against its name, then each path of
  // the current publication through its manifest. ASSERT_TRUE leaves only this lambda, not the
  // test.
  const auto entero = [&](const keldo_arbol::almacen::Almacen& a) {
    for (const auto& e : fs::recursive_directory_iterator(store / "blobs")) {
      // Folders and names that begin with a dot are passed over; any other name has to be a valid
      // hash.
      if (!e.is_regular_file() || e.path().filename().string().starts_with('.')) continue;
      auto h = keldo_arbol::manifiesto::Hash::desde_hex(e.path().filename().string());
      ASSERT_TRUE(h) << e.path();
      EXPECT_TRUE(a.blob_sano(*h)) << "torn blob " << e.path();
    }
    // No current publication is a valid outcome when the kill came early. If there is one, the
    // filter accepts every path, so a single missing file makes the read fail.
    if (auto v = a.vigente("t")) {
      auto leido = a.leer_rutas(v->hash, [](std::string_view) { return true; });
      EXPECT_TRUE(leido) << (leido ? "" : leido.error().texto);
    }
  };
  // The fixed seed repeats the same delays from run to run, though where each kill lands still
  // depends on scheduling.
  std::mt19937 azar(20261218);
  // From 0 to 100,000 µs, so a kill may come at once or as late as 0.1 s into the publish.
  std::uniform_int_distribution<int> espera_us(0, 100'000);
  for (int ronda = 0; ronda < 12; ++ronda) {
    // Each round starts without a store, so no blob from an earlier round spares the server any
    // writing.
    fs::remove_all(store);
    (void)publicar(espera_us(azar));
    SCOPED_TRACE("round " + std::to_string(ronda));
    auto almacen = keldo_arbol::almacen::Almacen::abrir(store);
    ASSERT_TRUE(almacen);
    entero(**almacen);

    // The same store as the interrupted attempt left it, with a new server and no kill: leftovers
    // must not get in the way of a full publish.
    auto despues = publicar(std::nullopt);
    ASSERT_TRUE(despues) << despues.error();
    entero(**almacen);
    // Asked of the store object opened before this second publish, so it must notice a publication
    // written by another process in the meantime.
    auto v = (*almacen)->vigente("t");
    ASSERT_TRUE(v);
    // One entry for each of the 120 files written under "sitio".
    EXPECT_EQ(v->manifiesto->entradas.size(), 120u);
  }
}

}  // namespace
}  // namespace keldo
