// HTTP/3 through `keldo serve`, with Debian's ngtcp2 client (gtlsclient) as the peer. It sends
// the server name "localhost" when given an address, so the sites answer to that name.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "base/descriptor.hpp"
#include "base/prueba.hpp"
#include "proceso_prueba.hpp"
#include "quic_hola/inicial_prueba.hpp"

namespace keldo {
namespace {

namespace fs = std::filesystem;
using base::prueba::ejecutar;

// Each test calls configurar first, since arrancar hands the server the path of the file it
// writes. The process is declared after the folder, so it is destroyed before the folder that
// holds its configuration, socket and log.
class Http3 : public ::testing::Test {
 protected:
  // One TLS listener with http3; "localhost" serves www/, "b.example" serves b/, and a
  // "/subir" route on localhost proxies to a closed port.
  void configurar(const std::string& limites) {
    // `limites` is pasted as it stands between the parentheses of `limits`, so an empty string
    // sets none. Port 0 lets the kernel pick a free port, which arrancar reads back. On localhost
    // the "/subir" route comes before the one without a match, which would take that path too.
    const std::string www = (carpeta_ / "www").string(), b = (carpeta_ / "b").string();
    carpeta_.escribir(
        "keldo.conf",
        "(listen: [(address: \"127.0.0.1:0\", tls: true, http3: true)], tls: (state_dir: \"" +
            (carpeta_ / "estado").string() + "\"), limits: (" + limites +
            "), sites: [(names: [\"localhost\"], tls: Internal, log: Some(\"a\"), routes: [(match: (path: "
            "[\"/subir\"]), actions: [Proxy(to: [\"127.0.0.1:1\"])]), (actions: [Files(root: \"" +
            www + "\")])]), (names: [\"b.example\"], tls: Internal, log: Some(\"a\"), routes: [(actions: [Files(root: \"" +
            b + "\")])])], logs: [(name: \"a\", file: \"" + (carpeta_ / "acceso.log").string() + "\")])");
  }
  void SetUp() override {
    carpeta_.escribir("www/quien.txt", "www\n");
    carpeta_.escribir("b/quien.txt", "b\n");
  }
  // Starts the server; its port.
  std::string arrancar() {
    proceso_.emplace(std::vector<std::string>{"serve", "--config", (carpeta_ / "keldo.conf").string(), "--control",
                                              (carpeta_ / "control.sock").string()});
    const auto l = proceso_->linea();
    EXPECT_TRUE(l && l->starts_with("keldo: escuchando en 127.0.0.1:")) << l.value_or("(nada)");
    return l ? l->substr(l->rfind(':') + 1) : "0";
  }
  // gtlsclient's output for these URIs on `puerto`.
  std::string h3(const std::string& puerto, const std::string& opciones, const std::string& uris) {
    // `timeout` bounds a client that hangs, and 2>&1 puts both of its streams in the one string
    // the tests search. Several URIs, separated by spaces, go to the same run of the client.
    return ejecutar("timeout 20 gtlsclient --exit-on-all-streams-close " + opciones + " 127.0.0.1 " + puerto + " " +
                    uris + " 2>&1")
        .salida;
  }
  // One JSON object a line. A line that is not whole JSON makes parse throw and fails the test, so
  // the callers stop the server and wait for its exit before they read.
  std::vector<nlohmann::json> registros() {
    std::vector<nlohmann::json> v;
    std::istringstream in(base::prueba::leer_todo(carpeta_ / "acceso.log"));
    for (std::string l; std::getline(in, l);) v.push_back(nlohmann::json::parse(l));
    return v;
  }

  base::prueba::CarpetaTemporal carpeta_;
  std::optional<Proceso> proceso_;
};

TEST_F(Http3, ServesFilesRoutesByAuthorityAndLogsTheQuicFingerprint) {
  // Random bytes from a fixed seed: the same file in each run, and a block lost, repeated or out
  // of place changes the content, which a uniform filling would hide.
  std::string grande(10u << 20, '\0');
  std::mt19937 azar(3);
  for (auto& c : grande) c = static_cast<char>(azar());
  carpeta_.escribir("www/grande.bin", grande);
  configurar("");
  const std::string puerto = arrancar();

  const fs::path bajado = carpeta_ / "bajado";
  fs::create_directories(bajado);
  h3(puerto, "-q --download=" + bajado.string(), "https://localhost:" + puerto + "/grande.bin");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 10 MiB strings on a mismatch.
  EXPECT_TRUE(base::prueba::leer_todo(bajado / "grande.bin") == grande) << "the 10 MiB file, byte for byte";

  // The connection's name is localhost; each request goes where its :authority says.
  const std::string dos = h3(puerto, "--no-quic-dump", "https://b.example:" + puerto + "/quien.txt");
  EXPECT_NE(dos.find("[:status: 200]"), std::string::npos) << dos;
  EXPECT_NE(dos.find("|b.|"), std::string::npos) << dos;
  EXPECT_EQ(dos.find("alt-svc"), std::string::npos) << "HTTP/3 answers do not advertise themselves";

  // The same site over TCP does advertise HTTP/3, on the port it shares with TLS. -k accepts the
  // internal certificate, and --resolve keeps the name localhost without asking a resolver.
  const auto tcp = ejecutar("curl -sk --max-time 10 -D - -o /dev/null --resolve localhost:" + puerto +
                            ":127.0.0.1 https://localhost:" + puerto + "/quien.txt");
  EXPECT_NE(tcp.salida.find("alt-svc: h3=\":" + puerto + "\"; ma=86400"), std::string::npos) << tcp.salida;

  ::kill(proceso_->pid(), SIGTERM);
  proceso_->esperar();
  size_t h3_vistos = 0;
  for (const auto& r : registros()) {
    // The curl request above is in the same log and is passed over here.
    if (r["request"]["proto"] != "HTTP/3.0") continue;
    ++h3_vistos;
    EXPECT_EQ(r["request"]["tls"]["proto"], "h3");
    // This is the name from the TLS handshake, so the request for b.example is recorded with
    // localhost too.
    EXPECT_EQ(r["request"]["tls"]["server_name"], "localhost");
    // In a JA4 fingerprint "q" stands for QUIC, "13" for TLS 1.3 and "d" for a handshake that
    // carries a server name.
    EXPECT_TRUE(r["keldo"]["ja4"].get<std::string>().starts_with("q13d")) << r.dump();
    // The body is dropped as its last bytes go out: its record still counts all of them.
    if (r["request"]["uri"] == "/grande.bin") {
      EXPECT_EQ(r["size"], grande.size());
    }
  }
  // The download and the request to b.example.
  EXPECT_EQ(h3_vistos, 2u);
}

TEST_F(Http3, OversizedBodiesAndHeadSections) {
  configurar("max_body_bytes: 1000, max_header_bytes: 2000");
  const std::string puerto = arrancar();
  carpeta_.escribir("cuerpo", std::string(5000, 'x'));
  // The 5000 bytes exceed the limit of 1000. Nothing listens behind "/subir", so the 413 comes
  // from keldo itself and not from an upstream.
  const std::string subir =
      h3(puerto, "--no-quic-dump -m POST -d " + (carpeta_ / "cuerpo").string(), "https://localhost:" + puerto + "/subir");
  EXPECT_NE(subir.find("[:status: 413]"), std::string::npos) << subir;

  // A head over max_header_bytes resets its stream with H3_EXCESSIVE_LOAD (0x107); the
  // connection goes on.
  const std::string largo(3000, 'a');
  // Both URIs go in one run of the client, so the answer to the second shows that resetting the
  // first stream left the connection usable. The path alone, 3000 bytes, passes the limit of 2000.
  const std::string cabeza = h3(puerto, "--no-quic-dump", "https://localhost:" + puerto + "/" + largo +
                                                              " https://localhost:" + puerto + "/quien.txt");
  EXPECT_NE(cabeza.find("RESET_STREAM"), std::string::npos) << cabeza.substr(0, 4000);
  EXPECT_NE(cabeza.find("0x107"), std::string::npos);
  EXPECT_NE(cabeza.find("|www.|"), std::string::npos) << "the second request is answered";
}

TEST_F(Http3, AdmissionRefusesOverTheLimitThenTheBan) {
  configurar("max_conns_per_ip: 1, ban_after: 1");
  const std::string puerto = arrancar();
  // The first connection waits 2 s before its request, holding the address's one slot.
  std::string primera;
  std::thread t([&] { primera = h3(puerto, "--no-quic-dump --delay-stream=2s", "https://localhost:" + puerto + "/quien.txt"); });
  // Time for the first connection to be admitted, well inside its 2 s wait. Were the second to
  // arrive first, it would take the slot and the roles would swap.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string segunda = h3(puerto, "", "https://localhost:" + puerto + "/quien.txt");
  // EXPECT and not ASSERT: leaving the test before the join would destroy a running std::thread,
  // which ends the whole program.
  EXPECT_NE(segunda.find("CONNECTION_REFUSED"), std::string::npos) << segunda;
  // `primera` is written by the thread, so it may be read only after this join.
  t.join();
  // That strike banned 127.0.0.1: the held connection's request gets 403, the next connection is refused.
  EXPECT_NE(primera.find("[:status: 403]"), std::string::npos) << primera;
  const std::string tercera = h3(puerto, "", "https://localhost:" + puerto + "/quien.txt");
  EXPECT_NE(tercera.find("CONNECTION_REFUSED"), std::string::npos) << tercera;
}

TEST_F(Http3, StopClosesConnectionsWithTheReasonWithinTheDrainTime) {
  configurar("drain_timeout: 3");
  const std::string puerto = arrancar();
  // Random datagrams at the endpoint while a connection is open do it no harm.
  base::Descriptor udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(puerto)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::mt19937 azar(11);
  std::string retenida;
  // This connection has its request 10 s away, so it is still open and idle when SIGTERM comes.
  // The steps in between have to take less than that.
  std::thread t([&] { retenida = h3(puerto, "--delay-stream=10s", "https://localhost:" + puerto + "/quien.txt"); });
  for (int i = 0; i < 2000; ++i) {
    char b[1500];
    // Lengths run from 1 to 1500 bytes; an empty datagram is not sent.
    const size_t n = 1 + azar() % sizeof b;
    for (size_t k = 0; k < n; ++k) b[k] = static_cast<char>(azar());
    ::sendto(udp.get(), b, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // A new connection is still served after the noise.
  EXPECT_NE(h3(puerto, "--no-quic-dump", "https://localhost:" + puerto + "/quien.txt").find("|www.|"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto inicio = std::chrono::steady_clock::now();
  ::kill(proceso_->pid(), SIGTERM);
  auto [err, estado] = proceso_->esperar();
  EXPECT_EQ(estado, 0) << err;
  // Less than the whole drain_timeout: an idle connection is closed at once and does not use up
  // the 3 s.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(3));
  t.join();
  // The close is at the end of the client's output, so a failure prints the last 3000 characters.
  EXPECT_NE(retenida.find("reason=[keldo: apagando]"), std::string::npos) << retenida.substr(retenida.size() > 3000 ? retenida.size() - 3000 : 0);
}

TEST_F(Http3, AnInitialWithoutTransportParametersIsClosedAndLeavesNoTrace) {
  configurar("");
  const std::string puerto = arrancar();
  const auto hola = ::prueba::hola_quic({.parametros = false}).mensaje();
  const std::string marco = ::prueba::crypto(0, hola);
  // `marco` takes two characters a byte, hence the halving: 600 characters are 300 bytes and get
  // 900 of padding. Frames and padding add up to 1200, so the datagram reaches the minimum size
  // QUIC sets for a client's Initial.
  const auto sellado = ::prueba::sellar({{{.dcid = "0123456789abcdef", .frames = marco, .relleno = 1200 - marco.size() / 2}}});
  ASSERT_EQ(sellado.size(), 1u);
  base::Descriptor udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(puerto)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(udp.get(), sellado[0].data(), sellado[0].size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // With this timeout a server that stays silent makes recv return -1 after 10 s, and the check
  // below fails instead of hanging.
  timeval espera{10, 0};
  ::setsockopt(udp.get(), SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
  base::Bytes respuesta(2048);
  const auto n = ::recv(udp.get(), respuesta.data(), respuesta.size(), 0);
  ASSERT_GT(n, 0) << "a close, not silence";
  // Cut to what arrived, so that abrir does not take the unused rest of the buffer for part of the
  // packet.
  respuesta.resize(static_cast<size_t>(n));
  // The server's Initial is opened with the same connection ID the client chose, because QUIC
  // derives the Initial keys of both directions from it.
  const auto marcos = ::prueba::abrir("0123456789abcdef", {respuesta});
  ASSERT_EQ(marcos.size(), 1u);
  EXPECT_EQ(::prueba::codigo_de_cierre(marcos[0]), 0x08u) << "TRANSPORT_PARAMETER_ERROR";

  // keldo lives on, over TCP and over HTTP/3.
  const auto tcp = ejecutar("curl -sk --max-time 10 --resolve localhost:" + puerto + ":127.0.0.1 https://localhost:" +
                            puerto + "/quien.txt");
  EXPECT_EQ(tcp.salida, "www\n");
  EXPECT_NE(h3(puerto, "--no-quic-dump", "https://localhost:" + puerto + "/quien.txt").find("|www.|"), std::string::npos);
  ::kill(proceso_->pid(), SIGTERM);
  auto [err, estado] = proceso_->esperar();
  EXPECT_EQ(estado, 0) << err;
  const auto r = registros();
  // The two records are those of the curl and gtlsclient requests above.
  EXPECT_EQ(r.size(), 2u) << "the closed connection is not logged";
}

// Resident memory of a process, in KiB.
long residente(pid_t pid) {
  // A line such as "VmRSS:   5120 kB" gives 5120: stol skips the blanks and stops at the unit. -1
  // means the file has no such line.
  std::istringstream in(base::prueba::leer_todo("/proc/" + std::to_string(pid) + "/status"));
  for (std::string l; std::getline(in, l);)
    if (l.starts_with("VmRSS:")) return std::stol(l.substr(6));
  return -1;
}

TEST_F(Http3, AForgedSourceFloodGetsRetriesAndARealClientIsServedThroughout) {
  configurar("");
  const std::string puerto = arrancar();
  // 20,000 Initials with whole ClientHellos, each a new connection, from 100 addresses that
  // never answer (127.1.0.x stands for forged sources), at 4,000 a second.
  const std::string marco = ::prueba::crypto(0, ::prueba::hola_quic().mensaje());
  std::vector<::prueba::Datagrama> datagramas;
  for (int i = 0; i < 20000; ++i) {
    // Sixteen hex digits and the NUL. Each i gives another ID: "0000000005000000" for 0,
    // "0000000005004e1f" for 19999.
    char dcid[17];
    std::snprintf(dcid, sizeof dcid, "%016x", 0x5000000u + static_cast<unsigned>(i));
    datagramas.push_back({{.dcid = dcid, .frames = marco, .relleno = 1200 - marco.size() / 2}});
  }
  // All packets are sealed before the flood starts, so the cost of encrypting them does not slow
  // the sending.
  const auto sellados = ::prueba::sellar(datagramas);
  ASSERT_EQ(sellados.size(), datagramas.size());
  std::vector<base::Descriptor> falsos;
  for (int k = 1; k <= 100; ++k) {
    // Non-blocking, so that the count of Retry packets at the end stops when a socket has nothing
    // left instead of waiting.
    falsos.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f010000u + static_cast<uint32_t>(k));
    ASSERT_EQ(::bind(falsos.back().get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  sockaddr_in keldo{};
  keldo.sin_family = AF_INET;
  keldo.sin_port = htons(static_cast<uint16_t>(std::stoi(puerto)));
  keldo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // Both measurements go unused in a sanitizer build, where the comparison below is compiled out.
  [[maybe_unused]] const long antes = residente(proceso_->pid());
  std::atomic<bool> hecho{false};
  std::thread inundar([&] {
    auto siguiente = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sellados.size(); ++i) {
      // Twenty datagrams every 5 ms are 4,000 a second, so the 20,000 take about 5 s. The wake-up
      // times are absolute: a late one is made up for by the next and does not lower the rate.
      if (i % 20 == 0) {
        siguiente += std::chrono::milliseconds(5);
        std::this_thread::sleep_until(siguiente);
      }
      ::sendto(falsos[i % falsos.size()].get(), sellados[i].data(), sellados[i].size(), 0,
               reinterpret_cast<sockaddr*>(&keldo), sizeof keldo);
    }
    hecho = true;
  });
  int servidas = 0;
  // Real clients run one after another until the flood ends, and each has to get its file. The
  // checks up to the join are EXPECTs, as an early return would destroy the running thread.
  while (!hecho) {
    const std::string r = h3(puerto, "--no-quic-dump", "https://localhost:" + puerto + "/quien.txt");
    EXPECT_NE(r.find("|www.|"), std::string::npos) << r.substr(0, 3000);
    ++servidas;
  }
  inundar.join();
  [[maybe_unused]] const long despues = residente(proceso_->pid());
  // Guards against a flood that ended before any client ran, which would leave the loop with
  // nothing checked.
  EXPECT_GE(servidas, 1);
// A sanitizer's own memory is no measure of keldo's.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(despues - antes, 100 * 1024) << antes << " KiB, then " << despues << " KiB";
#endif

  // The flood's addresses were asked to prove themselves: Retry packets came back to them.
  size_t reintentos = 0;
  for (const auto& f : falsos) {
    uint8_t b[1500];
    // A QUIC version 1 Retry has the top four bits of its first byte set: 0xff counts, while an
    // Initial such as 0xc3 does not. The low four bits can hold anything. The loop ends when recv
    // returns -1 on an empty socket.
    for (ssize_t n; (n = ::recv(f.get(), b, sizeof b, 0)) > 0;) reintentos += (b[0] & 0xf0) == 0xf0;
  }
  EXPECT_GT(reintentos, 0u);
  EXPECT_NE(h3(puerto, "--no-quic-dump", "https://localhost:" + puerto + "/quien.txt").find("|www.|"), std::string::npos);
}

}  // namespace
}  // namespace keldo
