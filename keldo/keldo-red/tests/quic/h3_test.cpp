// The HTTP/3 endpoint in process: start errors, transport settings, what a handler's answer
// becomes on the wire, seen by Debian's ngtcp2 client (gtlsclient, which names "localhost" when
// given an address), and hand-built client Initials sealed by python3-cryptography.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <future>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "base/descriptor.hpp"
#include "keldo_red/tls.hpp"
#include "quic/quic.hpp"
#include "quic_hola/inicial_prueba.hpp"
#include "servidor_prueba.hpp"

namespace {

using namespace prueba;
using base::prueba::CarpetaTemporal;

// Yields "abc", then fails.
class Rota final : public cuerpo::Fuente {
 public:
  cuerpo::Paso sondear(cuerpo::Despertador&) override {
    if (paso_++ == 0) return cuerpo::Paso::de_datos(base::VistaBytes(reinterpret_cast<const uint8_t*>("abc"), 3));
    return cuerpo::Paso::de_fallo(std::make_error_code(std::errc::io_error));
  }
  bool terminado() const override { return false; }
  cuerpo::Medida medida() const override { return {}; }

 private:
  int paso_ = 0;
};

// Yields "x", then the trailer x-fin: 1.
class ConCola final : public cuerpo::Fuente {
 public:
  cuerpo::Paso sondear(cuerpo::Despertador&) override {
    if (paso_++ == 0) return cuerpo::Paso::de_datos(base::VistaBytes(reinterpret_cast<const uint8_t*>("x"), 1));
    if (paso_ == 2) return cuerpo::Paso::de_cola({{"X-Fin", "1"}});
    return cuerpo::Paso::fin();
  }
  bool terminado() const override { return paso_ > 2; }
  cuerpo::Medida medida() const override { return {}; }

 private:
  int paso_ = 0;
};

// The file "/archivo" serves as a file body; set before the server starts.
std::filesystem::path archivo_servido;
// Where the client of "/tras_hola" writes what it sees, as it sees it; set before the server starts.
std::filesystem::path salida_cliente;

// Whether the client's output shows `texto` within three seconds.
bool visto_por_el_cliente(const std::string& texto) {
  for (int i = 0; i < 300; ++i) {
    if (base::prueba::leer_todo(salida_cliente).find(texto) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void manejador(servir::Solicitud p, std::shared_ptr<const servir::Conexion> c, std::shared_ptr<const estado::Estado> e,
               servir::Listo r) {
  servir::Respuesta res;
  if (p.destino == "/archivo") {
    base::Descriptor fd(::open(archivo_servido.c_str(), O_RDONLY | O_CLOEXEC));
    auto cuerpo = cuerpo::archivo(std::move(fd), 0, std::filesystem::file_size(archivo_servido), nullptr);
    if (!cuerpo) return r(servir::Respuesta{500});
    res.cuerpo = std::move(*cuerpo);
  } else if (p.destino == "/hechos") {
    const auto& t = *c->tls;
    res.cuerpo = cuerpo::texto(t.ja4.value_or("-") + " " + t.protocolo.value_or("-") + " " + t.nombre.value_or("-") +
                               " " + p.autoridad.value_or("-") + " " + (c->h3 ? "anuncia" : "calla") + " " +
                               (p.version == servir::Version::Http3 ? "h3" : "?"));
  } else if (p.destino == "/rota") {
    res.cuerpo = cuerpo::hacer<Rota>();
  } else if (p.destino == "/cola") {
    res.cuerpo = cuerpo::hacer<ConCola>();
  } else if (p.destino == "/luego") {
    // Answered from another thread once the read that asked is long over.
    std::thread([r = std::move(r)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      servir::Respuesta tarde;
      tarde.cuerpo = cuerpo::texto("luego");
      r(std::move(tarde));
    }).detach();
    return;
  } else if (p.destino == "/tras_hola") {
    // Made on the loop, inline, once the client has the answer to the request before it.
    res.cuerpo = cuerpo::texto(visto_por_el_cliente("stream 0x0 [:status: 200]") ? "visto" : "sin ver");
  } else if (p.destino == "/salto") {
    for (const char* n : {"Connection", "Keep-Alive", "Transfer-Encoding", "Upgrade"}) res.cabeceras.anadir(n, "x");
    res.cabeceras.anadir("X-Queda", "1");
    res.cuerpo = cuerpo::texto("ok");
  } else {
    return trivial(std::move(p), std::move(c), std::move(e), std::move(r));
  }
  r(std::move(res));
}

// The bodies gtlsclient dumped, from the text column of its hex dump.
std::string cuerpos(const std::string& salida) {
  std::string todo;
  std::istringstream in(salida);
  for (std::string l; std::getline(in, l);) {
    const auto a = l.find('|'), b = l.rfind('|');
    if (l.size() > 10 && l[8] == ' ' && a != std::string::npos && b > a) todo += l.substr(a + 1, b - a - 1);
  }
  return todo;
}

// A UDP client on 127.0.0.1 towards one port.
class Udp {
 public:
  explicit Udp(uint16_t puerto) : s_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    a_.sin_family = AF_INET;
    a_.sin_port = htons(puerto);
    a_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  void enviar(const base::Bytes& d) {
    ::sendto(s_.get(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&a_), sizeof a_);
  }
  // The datagrams that arrive within `espera`, then those that follow without a pause of `luego`.
  std::vector<base::Bytes> recibir(std::chrono::milliseconds espera,
                                   std::chrono::milliseconds luego = std::chrono::milliseconds(50)) {
    std::vector<base::Bytes> r;
    pollfd p{s_.get(), POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>((r.empty() ? espera : luego).count())) == 1) {
      base::Bytes b(65536);
      const auto n = ::recv(s_.get(), b.data(), b.size(), 0);
      if (n < 0) break;
      b.resize(static_cast<size_t>(n));
      r.push_back(std::move(b));
    }
    return r;
  }

 private:
  base::Descriptor s_;
  sockaddr_in a_{};
};

// A client Initial around `hola`, padded to 1200 bytes as a client must.
prueba::Paquete inicial(const std::string& dcid, const base::Bytes& hola) {
  const size_t marco = prueba::crypto(0, hola).size() / 2;
  return {.dcid = dcid, .frames = prueba::crypto(0, hola), .relleno = marco < 1200 ? 1200 - marco : 0};
}

keldo_core::modelo::Sitio interno(std::vector<std::string> nombres) {
  keldo_core::modelo::Sitio s;
  s.names = std::move(nombres);
  s.tls.tipo = keldo_core::modelo::TlsSitio::Tipo::Internal;
  return s;
}

class H3 : public ::testing::Test {
 protected:
  base::Resultado<std::shared_ptr<Servidor>, Errores> arrancar_en(const std::string& direccion) {
    auto abierto = tls::Certificados::abrir(dir_.ruta());
    EXPECT_TRUE(abierto);
    config_.listen = {{direccion, true, false, true}};
    config_.sites = {interno({"localhost"})};
    return Servidor::arrancar(config_, estado::Comun::nuevo(2), tls::fabrica(*abierto), Ajustes{2, manejador});
  }
  std::string h3(const std::string& rutas, const std::string& opciones = "--no-quic-dump") {
    std::string uris;
    for (size_t i = 0, j; i < rutas.size(); i = j + 1) {
      j = rutas.find(' ', i);
      if (j == std::string::npos) j = rutas.size();
      uris += " https://localhost:" + puerto_ + rutas.substr(i, j - i);
    }
    return base::prueba::ejecutar("timeout 20 gtlsclient --exit-on-all-streams-close " + opciones + " 127.0.0.1 " +
                                  puerto_ + uris + " 2>&1")
        .salida;
  }

  CarpetaTemporal dir_;
  keldo_core::modelo::Config config_;
  std::string puerto_;
};

TEST(Transporte, LimitsBecomeQuicSettings) {
  keldo_core::modelo::Limites l;
  l.idle_timeout = 0;
  l.max_h2_streams = 0;
  auto t = quic::transporte(l);
  EXPECT_EQ(t.inactividad_ms, 1000u);
  EXPECT_EQ(t.corrientes, 1u);
  l.idle_timeout = 120;
  l.max_h2_streams = 128;
  t = quic::transporte(l);
  EXPECT_EQ(t.inactividad_ms, 120000u);
  EXPECT_EQ(t.corrientes, 128u);
  l.idle_timeout = uint64_t{1} << 62;
  EXPECT_EQ(quic::transporte(l).inactividad_ms, std::nullopt) << "too long for QUIC: the library's default";
}

TEST_F(H3, StartErrorsNameTheListener) {
  // An acceptor without QUIC settings (the configuration check keeps plain listeners out before this).
  auto c = configuracion();
  c.listen[0].tls = true;
  c.listen[0].http3 = true;
  c.sites = {interno({"localhost"})};
  FabricaAceptadores sin_quic = [](const estado::Estado&) {
    return base::Resultado<std::shared_ptr<escucha::Aceptador>, std::string>(std::make_shared<escucha::EnClaro>());
  };
  auto sin_tls = Servidor::arrancar(c, estado::Comun::nuevo(2), sin_quic, Ajustes{2, manejador});
  ASSERT_FALSE(sin_tls);
  ASSERT_EQ(sin_tls.error().size(), 1u);
  EXPECT_TRUE(sin_tls.error()[0].starts_with("escucha 127.0.0.1:")) << sin_tls.error()[0];
  EXPECT_TRUE(sin_tls.error()[0].ends_with(": http3 sin TLS")) << sin_tls.error()[0];

  // The UDP port is already someone else's. Its number comes from a TCP bind, so that it is free
  // over TCP even on a machine whose other work fills the ephemeral range; another test may still
  // take it over TCP in between: then another port is tried.
  auto enlazado = [](int tipo, uint16_t puerto) {
    base::Descriptor d(::socket(AF_INET, tipo | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(puerto);
    socklen_t n = sizeof a;
    if (::bind(d.get(), reinterpret_cast<sockaddr*>(&a), n) != 0) return std::pair(base::Descriptor(), uint16_t{0});
    ::getsockname(d.get(), reinterpret_cast<sockaddr*>(&a), &n);
    return std::pair(std::move(d), ntohs(a.sin_port));
  };
  for (int intento = 0; intento < 10; ++intento) {
    auto [tcp, puerto] = enlazado(SOCK_STREAM, 0);
    ASSERT_TRUE(tcp.valido());
    const base::Descriptor udp = enlazado(SOCK_DGRAM, puerto).first;
    if (!udp.valido()) continue;
    tcp = base::Descriptor();
    const std::string direccion = "127.0.0.1:" + std::to_string(puerto);
    auto ocupado = arrancar_en(direccion);
    ASSERT_FALSE(ocupado);
    if (ocupado.error().at(0) == "escucha " + direccion + ": Address already in use") continue;  // TCP, not ours
    EXPECT_EQ(ocupado.error().at(0), "escucha " + direccion + " (UDP): Address already in use");
    return;
  }
  ADD_FAILURE() << "no port was free over TCP in ten tries";
}

TEST_F(H3, AnswersOnTheWire) {
  auto s = arrancar_en("127.0.0.1:0");
  ASSERT_TRUE(s) << s.error().at(0);
  puerto_ = std::to_string((*s)->direcciones().at(0).puerto);

  const auto hechos = cuerpos(h3("/hechos"));
  EXPECT_NE(hechos.find("q13d"), std::string::npos) << hechos;
  EXPECT_NE(hechos.find("h3 localhost"), std::string::npos) << hechos;
  EXPECT_NE(hechos.find("calla h3"), std::string::npos) << "HTTP/3 facts never advertise HTTP/3";

  // A body that fails is cut with H3_INTERNAL_ERROR (0x102), not ended as if whole.
  const auto rota = h3("/rota", "");
  EXPECT_NE(rota.find("RESET_STREAM"), std::string::npos) << rota.substr(0, 6000);
  EXPECT_NE(rota.find("0x102"), std::string::npos);

  const auto cola = h3("/cola");
  EXPECT_NE(cola.find("[x-fin: 1]"), std::string::npos) << cola;

  const auto salto = h3("/salto");
  EXPECT_NE(salto.find("[x-queda: 1]"), std::string::npos) << salto;
  // Fields the server adds: their texts live only until the answer is submitted.
  EXPECT_NE(salto.find("[content-length: 2]"), std::string::npos) << salto;
  EXPECT_NE(salto.find("[date: "), std::string::npos) << salto;
  for (const char* n : {"[connection", "[keep-alive", "[transfer-encoding", "[upgrade"})
    EXPECT_EQ(salto.find(n), std::string::npos) << n;

  // A request body reaches the handler whole; several requests share one connection.
  CarpetaTemporal t;
  base::prueba::escribir(t.ruta() / "datos", std::string(300000, 'z'));
  const auto eco = h3("/eco", "--no-quic-dump -m POST -d " + (t.ruta() / "datos").string());
  EXPECT_EQ(cuerpos(eco), "300000") << eco.substr(0, 3000);
  const auto contar = [](const std::string& salida) {
    size_t n = 0;
    for (size_t i = 0; (i = salida.find("[:status: 200]", i)) != std::string::npos; ++i) ++n;
    return n;
  };
  const auto varias = h3("/hola /hola /hola /hola /hola", "--no-quic-dump -n 20");
  EXPECT_EQ(contar(varias), 20u);
  // Answers made after the reads that asked for them, off the loop, leave all the same.
  const auto luego = h3("/luego /luego /luego /hola", "--no-quic-dump");
  EXPECT_EQ(contar(luego), 4u) << luego.substr(0, 3000);
}

TEST_F(H3, AnAnswerMadeAtOnceLeavesBeforeTheNextRequestOfItsReadIsHandled) {
  // gtlsclient sends both requests in one packet; the second's handler holds the loop until the
  // client shows the first's answer (or three seconds have gone).
  CarpetaTemporal t;
  salida_cliente = t.ruta() / "salida";  // before the server's threads start, which read it
  auto s = arrancar_en("127.0.0.1:0");
  ASSERT_TRUE(s) << s.error().at(0);
  puerto_ = std::to_string((*s)->direcciones().at(0).puerto);
  // Both go out together once the connection's first pacing is long over.
  const std::string uri = " https://localhost:" + puerto_;
  base::prueba::ejecutar("timeout 20 stdbuf -o0 -e0 gtlsclient --exit-on-all-streams-close --no-quic-dump "
                         "--delay-stream=200ms 127.0.0.1 " + puerto_ + uri + "/hola" + uri + "/tras_hola >" +
                         salida_cliente.string() + " 2>&1");
  const auto salida = base::prueba::leer_todo(salida_cliente);
  EXPECT_NE(salida.find("stream 0x4 [:status: 200]"), std::string::npos) << salida.substr(0, 3000);
  const auto dichos = cuerpos(salida);
  EXPECT_NE(dichos.find("visto"), std::string::npos) << dichos;
  EXPECT_EQ(dichos.find("sin ver"), std::string::npos) << "the first answer waited for the second's handler";
}

TEST_F(H3, FileDownloadsToSeveralPeersAtOnceArriveWhole) {
  // File chunks go out from buffers kept until acknowledged, in runs of packets per peer, while
  // one batch read takes in both clients' datagrams.
  CarpetaTemporal origen;
  std::string contenido(5 * (1 << 20) + 123, '\0');
  std::mt19937 azar(7);
  for (char& ch : contenido) ch = static_cast<char>(azar());
  archivo_servido = origen.escribir("archivo", contenido);
  auto s = arrancar_en("127.0.0.1:0");
  ASSERT_TRUE(s) << s.error().at(0);
  puerto_ = std::to_string((*s)->direcciones().at(0).puerto);
  CarpetaTemporal uno, otro;
  auto bajar = [this](const CarpetaTemporal& a) {
    return std::async(std::launch::async, [this, &a] { return h3("/archivo", "-q --download=" + a.ruta().string()); });
  };
  auto primera = bajar(uno), segunda = bajar(otro);
  const std::string salidas[] = {primera.get(), segunda.get()};
  for (const auto* a : {&uno, &otro}) {
    const auto bajado = a->ruta() / "archivo";
    ASSERT_TRUE(std::filesystem::exists(bajado)) << salidas[0].substr(0, 2000) << salidas[1].substr(0, 2000);
    EXPECT_TRUE(base::prueba::leer_todo(bajado) == contenido) << std::filesystem::file_size(bajado);
  }
}

TEST_F(H3, AnAnswerEndsItsStreamWithItsLastBytes) {
  // Bodies that know they are done once their last bytes are handed over (text in memory, a
  // file's range) carry the end of stream in that frame, not in an empty one after it. Asked
  // once the connection's first flight is over, so that no answer waits for room.
  CarpetaTemporal origen;
  std::string contenido(3000, ' ');  // printable, and no 16 bytes like the 16 before (hex dumps fold those)
  for (size_t i = 0; i < contenido.size(); ++i) contenido[i] = static_cast<char>('!' + i % 90);
  archivo_servido = origen.escribir("archivo", contenido);
  auto s = arrancar_en("127.0.0.1:0");
  ASSERT_TRUE(s) << s.error().at(0);
  puerto_ = std::to_string((*s)->direcciones().at(0).puerto);
  const std::regex fin(R"(frm rx \d+ 1RTT STREAM\(0x[0-9a-f]+\) id=(0x[0-9a-f]+) fin=1 offset=\d+ len=(\d+) uni=0)");
  for (const std::string ruta : {"/hola", "/archivo"}) {
    const auto salida = h3(ruta, "-n 5 --delay-stream=200ms");
    std::set<std::string> terminadas;  // a frame sent again shows twice
    for (auto it = std::sregex_iterator(salida.begin(), salida.end(), fin); it != std::sregex_iterator(); ++it) {
      terminadas.insert((*it)[1].str());
      EXPECT_NE((*it)[2].str(), "0") << ruta << ": stream " << (*it)[1].str() << " ended in a frame of its own";
    }
    EXPECT_EQ(terminadas.size(), 5u) << ruta << "\n" << salida.substr(0, 4000);
  }
  std::string cinco;
  for (int i = 0; i < 5; ++i) cinco += contenido;
  EXPECT_EQ(cuerpos(h3("/archivo", "--no-quic-dump -n 5 --delay-stream=200ms")), cinco) << "every range whole";
}

TEST_F(H3, TransfersSurviveAPeerThatMoves) {
  auto s = arrancar_en("127.0.0.1:0");
  ASSERT_TRUE(s) << s.error().at(0);
  puerto_ = std::to_string((*s)->direcciones().at(0).puerto);
  // The client takes a new local port 200 ms after its handshake, with path validation or
  // silently as behind a NAT, and asks for 8 MiB from there at 500 ms: the answer must go
  // where the client now is.
  for (const std::string mover : {"--change-local-addr=200ms", "--change-local-addr=200ms --nat-rebinding"}) {
    int enteras = 0;
    for (int i = 0; i < 5; ++i) {
      CarpetaTemporal bajado;
      h3("/grande", "-q --delay-stream=500ms --download=" + bajado.ruta().string() + " " + mover);
      const auto archivo = bajado.ruta() / "grande";
      enteras += std::filesystem::exists(archivo) && std::filesystem::file_size(archivo) == (8u << 20);
    }
    EXPECT_EQ(enteras, 5) << mover;
  }
}

TEST_F(H3, ClientHellosWithoutTransportParametersOrH3AreClosedBeforeTheHandshake) {
  auto s = arrancar_en("127.0.0.1:0");
  ASSERT_TRUE(s) << s.error().at(0);
  const uint16_t puerto = (*s)->direcciones().at(0).puerto;
  puerto_ = std::to_string(puerto);

  struct Caso {
    const char* nombre;
    prueba::HolaQuic hola;
    std::optional<uint64_t> cierre;  // none: the handshake goes on
  };
  const Caso casos[] = {
      {"whole", {}, std::nullopt},
      {"no transport parameters", {.parametros = false}, 0x08},          // TRANSPORT_PARAMETER_ERROR
      {"no ALPN", {.alpn = false}, 0x100 + 120},                        // no_application_protocol
      {"neither", {.alpn = false, .parametros = false}, 0x100 + 120},
  };
  std::vector<prueba::Datagrama> datagramas;
  std::vector<std::string> dcids;
  for (size_t i = 0; i < std::size(casos); ++i) {
    dcids.push_back("a1b2c3d4e5f6070" + std::to_string(i));
    datagramas.push_back({inicial(dcids.back(), prueba::hola_quic(casos[i].hola).mensaje())});
  }
  const auto sellados = prueba::sellar(datagramas);
  ASSERT_EQ(sellados.size(), std::size(casos));
  for (size_t i = 0; i < std::size(casos); ++i) {
    Udp u(puerto);
    u.enviar(sellados[i]);
    const auto respuesta = u.recibir(std::chrono::milliseconds(3000));
    ASSERT_FALSE(respuesta.empty()) << casos[i].nombre;
    const auto marcos = prueba::abrir(dcids[i], {respuesta[0]});
    ASSERT_EQ(marcos.size(), 1u) << casos[i].nombre;
    ASSERT_FALSE(marcos[0].empty()) << casos[i].nombre << ": the answer opens with the client's Initial keys";
    EXPECT_EQ(prueba::codigo_de_cierre(marcos[0]), casos[i].cierre) << casos[i].nombre;
  }
  // The process and the endpoint live on.
  EXPECT_NE(cuerpos(h3("/hechos")).find("h3 localhost"), std::string::npos);
}

TEST_F(H3, MutatedClientHellosWithAKnownNameDoNoHarm) {
  // Mutations made inside the ClientHello before sealing, so that every packet opens and the
  // TLS layer and the transport parameters' reader get them; most keep the name "localhost".
  config_.limits.header_timeout = 1;
  config_.limits.max_conns_per_ip = 100000;
  auto s = arrancar_en("127.0.0.1:0");
  ASSERT_TRUE(s) << s.error().at(0);
  const uint16_t puerto = (*s)->direcciones().at(0).puerto;
  puerto_ = std::to_string(puerto);

  std::mt19937 azar(44);
  const auto entero = prueba::hola_quic();
  std::vector<prueba::Datagrama> datagramas;
  for (int i = 0; i < 400; ++i) {
    prueba::HolaPrueba h = entero;
    auto& ext = h.extensiones;
    switch (i % 4) {
      case 0:  // an extension other than the name left out, or sent twice
        if (const size_t k = 1 + azar() % (ext.size() - 1); azar() % 2) ext.erase(ext.begin() + static_cast<long>(k));
        else ext.push_back(ext[k]);
        break;
      case 1:  // bytes of one extension's body changed, the name's excepted
        if (auto& d = ext[1 + azar() % (ext.size() - 1)].second; !d.empty())
          for (int n = 0; n < 1 + i % 4; ++n) d[azar() % d.size()] = static_cast<char>(azar());
        break;
      case 2: {  // the transport parameters cut, grown or made of noise
        auto& d = ext.back().second;
        if (azar() % 3 == 0) d.resize(azar() % (d.size() + 1));
        else if (azar() % 2) d += std::string(1 + azar() % 40, static_cast<char>(azar()));
        else for (auto& c : d) c = static_cast<char>(azar());
        break;
      }
      default:  // cipher suites and versions
        h.suites = {static_cast<uint16_t>(azar()), 0x1301};
        if (azar() % 2) h.legado = static_cast<uint16_t>(azar());
        break;
    }
    auto hola = h.mensaje();
    if (i % 10 == 9) hola[azar() % hola.size()] ^= static_cast<uint8_t>(1 + azar() % 255);  // anywhere, rarely
    char dcid[17];
    std::snprintf(dcid, sizeof dcid, "%016x", static_cast<unsigned>(0xf0000000u + static_cast<unsigned>(i)));
    datagramas.push_back({inicial(dcid, hola)});
  }
  const auto sellados = prueba::sellar(datagramas);
  ASSERT_EQ(sellados.size(), datagramas.size());
  Udp u(puerto);
  size_t respuestas = 0, saludos = 0;
  const auto contar = [&](const std::vector<base::Bytes>& llegadas) {
    respuestas += llegadas.size();
    // A Handshake packet behind the Initial: the server answered with its certificate.
    for (const auto& d : llegadas) saludos += d.size() > 1000;
  };
  for (size_t i = 0; i < sellados.size(); ++i) {
    u.enviar(sellados[i]);
    contar(u.recibir(std::chrono::milliseconds(3), std::chrono::milliseconds(0)));
  }
  contar(u.recibir(std::chrono::milliseconds(1000)));
  EXPECT_GT(respuestas, sellados.size() / 2) << "the mutated hellos were answered";
  EXPECT_GT(saludos, sellados.size() / 10) << "many reached the handshake";
  EXPECT_NE(cuerpos(h3("/hechos")).find("h3 localhost"), std::string::npos) << "the endpoint lives on";
}

}  // namespace
