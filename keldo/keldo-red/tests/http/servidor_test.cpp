#include "keldo_red/servidor.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "carpeta_temporal.hpp"
#include "keldo_core/notacion.hpp"
#include "servidor_prueba.hpp"

namespace {

using namespace prueba;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string url(const std::shared_ptr<keldo_red::Servidor>& s, std::string_view ruta) {
  return "http://127.0.0.1:" + std::to_string(s->direcciones().at(0).puerto) + std::string(ruta);
}

uint16_t puerto(const std::shared_ptr<keldo_red::Servidor>& s) { return s->direcciones().at(0).puerto; }

// A server on 127.0.0.1 whose one site runs `antes` (actions, each with its comma) and then serves
// the folder `raiz`; none when it does not start (a test failure said why).
std::shared_ptr<keldo_red::Servidor> servir_carpeta(const std::filesystem::path& raiz, std::string_view antes = "") {
  auto config = keldo_core::notacion::leer_config(
      R"((listen: [(address: "127.0.0.1:0")], sites: [(names: ["*"], tls: Off, routes: [(actions: [)" +
      std::string(antes) + R"(Files(root: ")" + raiz.string() + R"(")])])]))");
  EXPECT_TRUE(config.ok());
  if (!config.ok()) return nullptr;
  auto s = keldo_red::Servidor::arrancar(*config, keldo_red::estado::Comun::nuevo(2), std::nullopt, {2});
  EXPECT_TRUE(s.ok());
  return s.ok() ? *s : nullptr;
}

TEST(Servidor, CurlOverHttp1AndHttp2PriorKnowledgeGetsTheHandlersAnswerWithADate) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  for (const std::string opcion : {"--http1.1", "--http2-prior-knowledge"}) {
    const auto salida = correr("curl -s -i " + opcion + " " + url(s, "/hola"));
    EXPECT_NE(salida.find(" 200"), std::string::npos) << salida;
    EXPECT_NE(salida.find("hola 1"), std::string::npos) << salida;
    EXPECT_NE(salida.find("ate: "), std::string::npos) << salida;  // Date / date
    EXPECT_NE(salida.find(opcion == "--http1.1" ? "HTTP/1.1 200" : "HTTP/2 200"), std::string::npos) << salida;
  }
}

TEST(Servidor, AStatusThatCannotEndARequestIsSentAs500) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  for (const std::string opcion : {"--http1.1", "--http2-prior-knowledge"}) {
    for (const std::string estado : {"100", "101", "150", "199", "99", "1000"}) {
      const auto salida = correr("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + opcion + " " +
                                 url(s, "/estado/" + estado));
      EXPECT_EQ(salida, "500") << opcion << " " << estado;
    }
  }
  EXPECT_EQ(correr("curl -s -o /dev/null -w '%{http_code}' " + url(s, "/estado/599")), "599");
}

TEST(Servidor, StreamedBodiesAreChunkedOnHttp11AndCloseOnHttp10) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  auto h11 = correr("curl -s -i --http1.1 " + url(s, "/trozos"));
  EXPECT_NE(h11.find("Transfer-Encoding: chunked"), std::string::npos) << h11;
  EXPECT_NE(h11.find("xxxxxxxxxxxxxxx"), std::string::npos) << h11;
  EXPECT_NE(correr("curl -s --http2-prior-knowledge " + url(s, "/trozos")), "");
  Cliente c(puerto(s));
  c.enviar("GET /trozos HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const auto r = c.hasta_cierre(milliseconds(2000));
  EXPECT_TRUE(c.cerrado());
  EXPECT_EQ(r.find("chunked"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\n\r\nxxxxxxxxxxxxxxx"), std::string::npos) << r;
}

TEST(Servidor, Http10KeepAliveServesTwoRequestsOnOneConnection) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  c.enviar("GET /hola HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  const auto a = c.respuesta();
  EXPECT_NE(a.find("Connection: keep-alive"), std::string::npos) << a;
  c.enviar("GET /hola HTTP/1.0\r\n\r\n");
  const auto b = c.respuesta();
  EXPECT_NE(b.find("hola 1"), std::string::npos) << b;
  c.hasta_cierre(milliseconds(2000));
  EXPECT_TRUE(c.cerrado());  // no keep-alive asked the second time
}

// Requests sent together are answered in order, whether the handler answers inside its call
// or later from the pool; a head that comes a byte at a time is read whole; a body larger than
// the socket takes at once reaches a client that reads late, whole and in order.
TEST(Servidor, PipelinedTricklingAndLargeAnswersArriveWholeAndInOrder) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  {
    Cliente c(puerto(s));
    c.enviar(
        "GET /hola HTTP/1.1\r\nHost: a\r\n\r\nGET /tarde HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /quien HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    const auto todo = c.hasta_cierre(milliseconds(5000));
    const auto hola = todo.find("\r\n\r\nhola 1"), tarde = todo.find("\r\n\r\ntarde"),
               quien = todo.find("\r\n\r\n127.0.0.1");
    EXPECT_TRUE(hola != std::string::npos && tarde != std::string::npos && quien != std::string::npos) << todo;
    EXPECT_TRUE(hola < tarde && tarde < quien) << todo;
    EXPECT_TRUE(c.cerrado());
  }
  {
    Cliente c(puerto(s));
    for (const char b : std::string_view("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n")) {
      c.enviar(std::string_view(&b, 1));
      std::this_thread::sleep_for(milliseconds(2));
    }
    EXPECT_NE(c.respuesta().find("\r\n\r\nhola 1"), std::string::npos);
  }
  {
    Cliente c(puerto(s));
    c.enviar("GET /grande HTTP/1.1\r\nHost: a\r\n\r\n");
    std::this_thread::sleep_for(milliseconds(200));  // the socket fills meanwhile
    const auto r = c.respuesta();
    const auto inicio = r.find("\r\n\r\n") + 4;
    ASSERT_EQ(r.size() - inicio, size_t{8} << 20) << r.substr(0, 300);
    std::string esperado(8 << 20, 'g');
    for (size_t i = 0; i < esperado.size(); i += 4093) esperado[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(r.compare(inicio, std::string::npos, esperado) == 0);
    c.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");  // the connection goes on
    EXPECT_NE(c.respuesta().find("\r\n\r\nhola 1"), std::string::npos);
  }
}

// A connection parses each head into the room of the last one: nothing of an earlier request
// (fields, long values, an absolute-form authority, a body's trailers) reaches a later one.
TEST(Servidor, EachRequestOnAConnectionSeesItsOwnHeadAlone) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  const auto cuerpo_de = [&](std::string_view pedido) {
    c.enviar(pedido);
    const auto r = c.respuesta();
    const auto inicio = r.find("\r\n\r\n");
    return inicio == std::string::npos ? r : r.substr(inicio + 4);
  };
  const std::string larga(300, 'l'), media(40, 'm');
  EXPECT_EQ(cuerpo_de("GET http://otro.example/cabeza HTTP/1.1\r\nHost: a\r\nX-Larga: " + larga + "\r\nX-Media: " +
                      media + "\r\nX-Corta: 1\r\n\r\n"),
            "http://otro.example/cabeza|otro.example\nHost: a\nX-Larga: " + larga + "\nX-Media: " + media +
                "\nX-Corta: 1\n");
  EXPECT_EQ(cuerpo_de("GET /cabeza HTTP/1.1\r\nHost: b\r\nX-Media: corta\r\nUser-Agent: " + media + "x\r\n\r\n"),
            "/cabeza|-\nHost: b\nX-Media: corta\nUser-Agent: " + media + "x\n");
  EXPECT_EQ(cuerpo_de("POST /eco HTTP/1.1\r\nHost: c\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhola!\r\n0\r\n"
                      "X-Cola: " + larga + "\r\n\r\n"),
            "5");
  EXPECT_EQ(cuerpo_de("GET /cabeza HTTP/1.1\r\nHost: d\r\n\r\n"), "/cabeza|-\nHost: d\n");
}

// A peer that shuts its side right after its requests gets every answer and then the close at
// once, not at the idle time-out, also when its end comes in the segment of its last bytes.
TEST(Servidor, APeerThatShutsItsSideGetsItsAnswersAndAPromptClose) {
  auto s = arrancar(configuracion([](auto& l) { l.idle_timeout = 60; }));
  ASSERT_TRUE(s);
  for (const std::string pedidos : {"GET /hola HTTP/1.1\r\nHost: a\r\n\r\n",
                                    "GET /hola HTTP/1.1\r\nHost: a\r\n\r\nGET /quien HTTP/1.1\r\nHost: a\r\n\r\n"}) {
    for (int i = 0; i < 2; ++i) {
      Cliente c(puerto(s));
      c.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");  // the connection reads on as a kept one
      EXPECT_NE(c.respuesta().find("hola 1"), std::string::npos);
      const int si = 1;  // held back, the bytes leave with the end in one segment
      ::setsockopt(c.fd(), IPPROTO_TCP, TCP_CORK, &si, sizeof si);
      c.enviar(pedidos);
      ::shutdown(c.fd(), SHUT_WR);
      const auto t0 = steady_clock::now();
      const auto todo = c.hasta_cierre(milliseconds(10000));
      EXPECT_TRUE(c.cerrado()) << todo;
      EXPECT_LT(steady_clock::now() - t0, milliseconds(5000));
      EXPECT_NE(todo.find("\r\n\r\nhola 1"), std::string::npos) << todo;
      if (pedidos.find("/quien") != std::string::npos) {
        EXPECT_NE(todo.find("127.0.0.1"), std::string::npos) << todo;
      }
    }
  }
}

TEST(Servidor, UploadsWith100ContinueReachTheHandlerWhole) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  CarpetaTemporal tmp;
  const auto archivo = tmp.escribir("subida", std::string(3 * 1024 * 1024 + 7, 'k'));
  for (const std::string opcion : {"--http1.1 -H 'Expect: 100-continue'", "--http2-prior-knowledge"}) {
    const auto salida = correr("curl -s -v " + opcion + " -T " + archivo.string() + " " + url(s, "/eco"));
    EXPECT_NE(salida.find(std::to_string(3 * 1024 * 1024 + 7)), std::string::npos) << salida.substr(0, 3000);
    if (opcion.find("1.1") != std::string::npos) {
      EXPECT_NE(salida.find("HTTP/1.1 100 Continue"), std::string::npos) << salida.substr(0, 3000);
    }
  }
}

// A head whose body could be framed two ways gets one 400 and the connection closes, so the
// bytes after it are never read as a second request.
TEST(Servidor, HeadsFramedTwoWaysGetOne400AndAClose) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  const std::string escondido = "GET /hola HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string trozado = "5\r\nhello\r\n0\r\n\r\n";
  const std::string largo = "Content-Length: " + std::to_string(escondido.size()) + "\r\n";
  for (const std::string& cabeza : std::vector<std::string>{
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: identity\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, identity\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: \"chunked\"\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n" + largo,
           "POST /eco HTTP/1.1\r\nHost: a\r\n" + largo + "Transfer-Encoding: chunked\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\n" + largo + "Content-Length: 0\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nContent-Length: 0, " + std::to_string(escondido.size()) + "\r\n",
           "POST /eco HTTP/1.0\r\nTransfer-Encoding: chunked\r\n",
           "GET /hola HTTP/1.1\r\n",
           "GET /hola HTTP/1.1\r\nHost: a\r\nHost: b\r\n",
           // One host, a valid one, and no folded lines.
           "GET /hola HTTP/1.1\r\nHost: a.test, b.test\r\n",
           "GET /hola HTTP/1.1\r\nHost: a.test:99999\r\n",
           "GET /hola HTTP/1.1\r\nHost: a.test/../b\r\n",
           "GET /hola HTTP/1.1\r\nHost: a.test\r\n b.test\r\n",
           "GET /hola HTTP/1.1\r\nHost: a\r\nX-Plegada: uno\r\n\tdos\r\n",
           "GET http://a.test:70000/hola HTTP/1.1\r\nHost: a.test\r\n",
       }) {
    Cliente c(puerto(s));
    c.enviar(cabeza + "\r\n" + (cabeza.find("chunked\r\n") != std::string::npos ? trozado : "") + escondido);
    const auto r = c.hasta_cierre(milliseconds(3000));
    EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << cabeza << r;
    EXPECT_EQ(r.find("HTTP/1.1", 1), std::string::npos) << cabeza << r;
    EXPECT_TRUE(c.cerrado()) << cabeza;
  }
  // Host values that are authorities pass.
  for (const std::string host : {"[::1]:8080", "a.test:", "A-b_c.test:443", "127.0.0.1", "[fe80::1%25eth0]"}) {
    Cliente c(puerto(s));
    c.enviar("GET /hola HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(c.respuesta().rfind("HTTP/1.1 200", 0), 0u) << host;
  }
  // The shapes that frame one way only still carry their bodies.
  for (const std::string cabeza : {
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: Chunked\r\n",
           "POST /eco HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n",
           "POST /eco HTTP/1.0\r\nContent-Length: 5\r\nConnection: keep-alive\r\n",
       }) {
    Cliente c(puerto(s));
    c.enviar(cabeza + "\r\n" + (cabeza.find("unked") != std::string::npos ? trozado : "hello"));
    const auto r = c.respuesta();
    EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << cabeza << r;
    EXPECT_TRUE(r.ends_with("\r\n\r\n5")) << cabeza << r;
  }
}

TEST(Servidor, NoHeaderValueCarriesALineBreak) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  for (const std::string opcion : {"--http1.1", "--http2-prior-knowledge"}) {
    const auto salida = correr("curl -s -i " + opcion + " " + url(s, "/sucio"));
    EXPECT_EQ(salida.find("X-Inyectada"), std::string::npos) << salida;
    EXPECT_EQ(salida.find("-sucia"), std::string::npos) << salida;
    EXPECT_NE(salida.find("impia: b"), std::string::npos) << salida;
  }
}

TEST(Servidor, NghttpSeesTheConfiguredConcurrentStreams) {
  auto s = arrancar(configuracion([](auto& l) { l.max_h2_streams = 37; }));
  ASSERT_TRUE(s);
  const auto salida = correr("nghttp -nv " + url(s, "/hola"));
  EXPECT_NE(salida.find("SETTINGS_MAX_CONCURRENT_STREAMS(0x03):37"), std::string::npos) << salida;
  EXPECT_NE(salida.find(":status: 200"), std::string::npos) << salida;
}

TEST(Servidor, ASilentOrHalfSentHeadIsClosedAfterTheHeaderTimeout) {
  auto s = arrancar(configuracion([](auto& l) {
    l.header_timeout = 0;  // counts as one second
    l.idle_timeout = 30;
  }));
  ASSERT_TRUE(s);
  for (const std::string envio : {"", "GET /hola HTTP/1.1\r\nHost: a\r\n"}) {
    Cliente c(puerto(s));
    c.enviar(envio);
    const auto t0 = steady_clock::now();
    EXPECT_EQ(c.hasta_cierre(milliseconds(5000)), "");
    EXPECT_TRUE(c.cerrado());
    const auto t = steady_clock::now() - t0;
    EXPECT_GT(t, milliseconds(700));
    EXPECT_LT(t, milliseconds(3000));
  }
}

TEST(Servidor, ConnectionsOverThePerAddressLimitAreRefusedAndStruck) {
  auto comun = keldo_red::estado::Comun::nuevo(1);
  auto s = arrancar(configuracion([](auto& l) {
                      l.max_conns_per_ip = 2;
                      l.ban_after = 1;
                    }),
                    comun);
  ASSERT_TRUE(s);
  {
    Cliente a(puerto(s)), b(puerto(s));
    a.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
    b.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_NE(a.respuesta().find("hola"), std::string::npos);
    EXPECT_NE(b.respuesta().find("hola"), std::string::npos);
    Cliente tercero(puerto(s));
    EXPECT_EQ(tercero.hasta_cierre(milliseconds(2000)), "");
    EXPECT_TRUE(tercero.cerrado());
  }
  // The one strike banned the address (ban_after 1), which is how the count shows.
  EXPECT_TRUE(comun->topes->castigada(*keldo_red::topes::Ip::leer("127.0.0.1")));
}

TEST(Servidor, AReloadKeepsOpenConnectionsOnTheirSnapshot) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  Cliente vieja(puerto(s));
  vieja.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(vieja.respuesta().find("hola 1"), std::string::npos);
  auto n = s->recargar(configuracion());
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  EXPECT_TRUE(s->recargado().esperar(milliseconds(0)));
  EXPECT_EQ(s->estado()->version, 2u);
  vieja.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(vieja.respuesta().find("hola 1"), std::string::npos);
  Cliente nueva(puerto(s));
  nueva.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(nueva.respuesta().find("hola 2"), std::string::npos);
}

// Reloads racing accepts: every new connection is served by a whole state, never an older one
// than the last connection saw.
TEST(Servidor, ReloadsDuringAcceptsHandEachConnectionAWholeState) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  std::atomic<bool> fin{false};
  std::thread recargas([&] {
    while (!fin) ASSERT_TRUE(s->recargar(configuracion()).ok());
  });
  unsigned ultima = 0;
  for (int i = 0; i < 200; ++i) {
    Cliente c(puerto(s));
    c.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
    const auto r = c.respuesta();
    const auto p = r.find("hola ");
    ASSERT_NE(p, std::string::npos) << r;
    const unsigned version = static_cast<unsigned>(std::stoul(r.substr(p + 5)));
    EXPECT_GE(version, ultima);
    ultima = version;
  }
  fin = true;
  recargas.join();
}

// Downloads still running on every loop when the drain time is up are torn down with the
// server; each loop's objects go with their own loop (the sanitizer build checks the memory).
TEST(Servidor, TearingDownWithDownloadsOnEveryLoopLeavesNothingBehind) {
  auto s = arrancar(configuracion([](auto& l) { l.drain_timeout = 0; }));
  ASSERT_TRUE(s);
  std::vector<std::unique_ptr<Cliente>> clientes;
  for (int i = 0; i < 4; ++i) {
    clientes.push_back(std::make_unique<Cliente>(puerto(s)));
    clientes.back()->enviar("GET /lento HTTP/1.1\r\nHost: a\r\n\r\n");
    char b[64];
    ASSERT_GT(::recv(clientes.back()->fd(), b, sizeof b, 0), 0);
  }
  s->apagar();
  s.reset();
  for (auto& c : clientes) {
    c->hasta_cierre(milliseconds(5000));
    EXPECT_TRUE(c->cerrado());
  }
}

// Answers the pool gives just before, during and after the teardown: the late ones are
// dropped without touching the loops that are gone (the sanitizer builds check the memory).
TEST(Servidor, TearingDownWhileThePoolAnswersDropsTheLateAnswers) {
  for (int ronda = 0; ronda < 40; ++ronda) {
    auto comun = estado::Comun::nuevo(2);
    auto s = arrancar(configuracion([](auto& l) { l.drain_timeout = 0; }), comun);
    ASSERT_TRUE(s);
    std::vector<std::unique_ptr<Cliente>> clientes;
    for (int i = 0; i < 4; ++i) {
      clientes.push_back(std::make_unique<Cliente>(puerto(s)));
      clientes.back()->enviar("GET /tarde HTTP/1.1\r\nHost: a\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (ronda % 16)));
    s.reset();
    comun.reset();  // joins the pool: every answer still in flight has come by now
  }
}

TEST(Servidor, StopReturnsWithinTheDrainBoundWhileASlowDownloadRuns) {
  auto s = arrancar(configuracion([](auto& l) { l.drain_timeout = 1; }));
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  c.enviar("GET /lento HTTP/1.1\r\nHost: a\r\n\r\n");
  char b[64];
  ASSERT_GT(::recv(c.fd(), b, sizeof b, 0), 0);  // the download has begun (10 s in all)
  const auto t0 = steady_clock::now();
  s->apagar();
  const auto t = steady_clock::now() - t0;
  EXPECT_GT(t, milliseconds(800));
  EXPECT_LT(t, milliseconds(2500));
  Cliente tarde(puerto(s));
  EXPECT_FALSE(tarde.conectado());
  s->apagar();  // a second call returns at once
}

TEST(Servidor, StopClosesIdleKeepAliveConnectionsAtOnce) {
  auto s = arrancar(configuracion([](auto& l) { l.drain_timeout = 10; }));
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  c.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
  c.respuesta();
  const auto t0 = steady_clock::now();
  s->apagar();
  EXPECT_LT(steady_clock::now() - t0, milliseconds(2000));
}

TEST(Servidor, StartFailuresNameEveryListenerThatCouldNotBind) {
  auto s = arrancar(configuracion());
  auto otro = arrancar(configuracion());
  ASSERT_TRUE(s && otro);
  keldo_core::modelo::Config c;
  const auto ocupada = "127.0.0.1:" + std::to_string(puerto(s));
  const auto tambien = "127.0.0.1:" + std::to_string(puerto(otro));
  c.listen = {{ocupada, false, false, false}, {"127.0.0.1:0", false, false, false}, {tambien, false, true, false}};
  c.egress = keldo_core::modelo::Salida{};
  c.egress->rules.push_back({});
  auto r = arrancar_con(c);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.error().size(), 2u) << testing::PrintToString(r.error());
  EXPECT_EQ(r.error()[0], "escucha " + ocupada + ": Address already in use");
  EXPECT_EQ(r.error()[1], "escucha de salida " + tambien + ": Address already in use");

  keldo_core::modelo::Config tls;
  tls.listen = {{"127.0.0.1:0", true, false, false}};
  auto sin = arrancar_con(tls);
  ASSERT_FALSE(sin.ok());
  EXPECT_EQ(sin.error(), keldo_red::Errores{"hay una escucha con tls y ningún proveedor de certificados"});
}

TEST(Servidor, AnUpgradedConnectionIsHandedOverWithTheBytesPastItsHead) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  c.enviar("GET /mejora HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: eco\r\n\r\nprimero");
  auto r = c.hasta_cierre(milliseconds(500));
  EXPECT_EQ(r.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << r;
  EXPECT_NE(r.find("Upgrade: eco"), std::string::npos) << r;
  EXPECT_EQ(r.substr(r.size() - 7), "primero") << r;
  c.enviar("segundo");
  EXPECT_EQ(c.hasta_cierre(milliseconds(500)), "segundo");
  // Without an Upgrade in the request a 101 is no final answer.
  Cliente d(puerto(s));
  d.enviar("GET /mejora HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(d.respuesta().rfind("HTTP/1.1 500", 0), 0u);
}

TEST(Servidor, IdleKeepAliveIsClosedAfterTheIdleTimeoutAndOversizedHeadsGet431) {
  auto s = arrancar(configuracion([](auto& l) {
    l.idle_timeout = 1;
    l.max_header_bytes = 100;  // raised to 8192 for HTTP/1.1 heads
  }));
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  c.enviar("GET /hola HTTP/1.1\r\nHost: a\r\nX-Relleno: " + std::string(4000, 'r') + "\r\n\r\n");
  EXPECT_NE(c.respuesta().find("hola 1"), std::string::npos);
  const auto t0 = steady_clock::now();
  EXPECT_EQ(c.hasta_cierre(milliseconds(5000)), "");
  EXPECT_TRUE(c.cerrado());
  EXPECT_LT(steady_clock::now() - t0, milliseconds(2500));

  Cliente grande(puerto(s));
  grande.enviar("GET /hola HTTP/1.1\r\nHost: a\r\nX-Relleno: " + std::string(9000, 'r') + "\r\n\r\n");
  EXPECT_EQ(grande.hasta_cierre(milliseconds(2000)).rfind("HTTP/1.1 431", 0), 0u);
}

// An answer given before the body was read (here a handler that never reads it) reaches a client
// that sends the whole body before it reads: the server reads out the rest instead of closing on
// it, which would reset the connection, fail the client's send and leave the answer unread (curl
// then reports the 100 it had). Both framings, and a head over the limit followed by more bytes.
TEST(Servidor, AnAnswerBeforeTheBodyReachesAClientStillSendingIt) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  const std::string cuerpo(32 << 20, 'x');
  const std::string largo = std::to_string(cuerpo.size());
  struct Caso {
    std::string cabeza, cola, espera;
  };
  const Caso casos[] = {
      {"POST /estado/413 HTTP/1.1\r\nHost: a\r\nContent-Length: " + largo + "\r\n\r\n", "", "HTTP/1.1 413"},
      {"POST /estado/413 HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n2000000\r\n", "\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"POST /eco HTTP/1.1\r\nHost: a\r\nX-Relleno: " + std::string(9000, 'r') + "\r\n", "", "HTTP/1.1 431"},
  };
  for (const auto& caso : casos) {
    Cliente c(puerto(s));
    c.enviar(caso.cabeza);
    EXPECT_EQ(::send(c.fd(), cuerpo.data(), cuerpo.size(), MSG_NOSIGNAL), static_cast<ssize_t>(cuerpo.size()))
        << std::strerror(errno);
    c.enviar(caso.cola);
    EXPECT_EQ(c.hasta_cierre(milliseconds(5000)).rfind(caso.espera, 0), 0u) << caso.cabeza.substr(0, 60);
  }
}

// The idle deadline runs between requests only: a handler that takes longer than it to answer,
// or a body whose next piece is late, is not cut, over HTTP/1.1 or HTTP/2.
TEST(Servidor, TheIdleDeadlineWaitsWhileTheServerWorks) {
  auto s = arrancar(configuracion([](auto& l) { l.idle_timeout = 1; }));
  ASSERT_TRUE(s);
  for (const std::string ruta : {"/dormido", "/pausa"}) {
    Cliente c(puerto(s));
    c.enviar("GET " + ruta + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    const std::string r = c.hasta_cierre(milliseconds(15000));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 ")) << ruta << r;
    EXPECT_TRUE(r.ends_with(ruta == "/dormido" ? "despierto" : "xxxxx\r\n0\r\n\r\n")) << ruta << r;
    EXPECT_EQ(correr("curl -s --max-time 20 --http2-prior-knowledge " + url(s, ruta)),
              ruta == "/dormido" ? "despierto" : "xxxxxxxxxx")
        << ruta;
  }
}

// Streams of one HTTP/2 connection whose bodies wake at different times (one pending for
// seconds, one in a burst, one large and flow-controlled, one at once) each come out whole.
TEST(Servidor, Http2StreamsWhoseBodiesWakeApartAllArriveWhole) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  std::string orden = "nghttp -n --stat -t 30";
  for (const char* ruta : {"/pausa", "/trozos", "/grande", "/hola"}) orden += " " + url(s, ruta);
  // One line per stream: id, end, start, time, status, size, path.
  std::istringstream salida(correr(orden + " && echo fin"));
  std::map<std::string, std::string> vistos;  // path -> "status size"
  std::string linea;
  bool fin = false;
  while (std::getline(salida, linea)) {
    std::istringstream campos(linea);
    std::string id, hasta, desde, tiempo, estado, tamano, ruta;
    if (campos >> id >> hasta >> desde >> tiempo >> estado >> tamano >> ruta && ruta.starts_with("/"))
      vistos[ruta] = estado + " " + tamano;
    fin = fin || linea == "fin";
  }
  EXPECT_TRUE(fin);
  EXPECT_EQ(vistos, (std::map<std::string, std::string>{
                        {"/grande", "200 8M"}, {"/hola", "200 6"}, {"/pausa", "200 10"}, {"/trozos", "200 15"}}));
}

// A handler at work can tell that its HTTP/1.1 client has closed the connection: not while the
// client waits, soon after it goes; so too on a connection whose earlier request left its probe.
TEST(Servidor, AHandlerSeesItsClientGo) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  for (const bool otro_antes : {false, true}) {
    SCOPED_TRACE(otro_antes ? "after another request" : "first request");
    abandono.al_empezar = abandono.visto = abandono.listo = false;
    {
      Cliente c(puerto(s));
      if (otro_antes) {
        c.enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_NE(c.respuesta().find(" 200 "), std::string::npos);
      }
      c.enviar("GET /abandono HTTP/1.1\r\nHost: a\r\n\r\n");
      std::this_thread::sleep_for(milliseconds(300));
      EXPECT_FALSE(abandono.visto);
    }
    for (int i = 0; i < 1500 && !abandono.listo; ++i) std::this_thread::sleep_for(milliseconds(10));
    EXPECT_FALSE(abandono.al_empezar);
    EXPECT_TRUE(abandono.visto);
  }
}

TEST(Servidor, AnIpv4MappedPeerIsSeenAsItsIpv4Address) {
  keldo_core::modelo::Config c;
  c.listen.push_back({"[::]:0", false, false, false});
  auto s = arrancar_con(c);
  if (!s) GTEST_SKIP() << "no IPv6 here: " << s.error().at(0);
  const auto salida = correr("curl -s http://127.0.0.1:" + std::to_string((*s)->direcciones().at(0).puerto) + "/quien");
  EXPECT_EQ(salida, "127.0.0.1");
}

TEST(Servidor, TheRequestHandlerServesFilesWithRangesAndCompressionOverBothProtocols) {
  CarpetaTemporal tmp;
  std::string texto;
  for (int i = 0; i < 400; ++i) texto += "línea " + std::to_string(i) + "\n";
  tmp.escribir("a.txt", texto);
  auto s = servir_carpeta(tmp.ruta(), "Encode(with: [Gzip]), ");
  ASSERT_TRUE(s);
  const auto base = url(s, "/a.txt");
  for (const std::string opcion : {"--http1.1", "--http2-prior-knowledge"}) {
    EXPECT_EQ(correr("curl -s " + opcion + " -r 0-8 " + base), texto.substr(0, 9));
    EXPECT_EQ(correr("curl -s " + opcion + " --compressed " + base), texto);
    auto cabeza = correr("curl -s -D - -o /dev/null " + opcion + " --compressed " + base);
    for (auto& ch : cabeza) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(cabeza.find("content-encoding: gzip"), std::string::npos) << cabeza;
    EXPECT_NE(cabeza.find("server: keldo"), std::string::npos) << cabeza;
  }
}

TEST(Servidor, Http2AnswersEndTheirStreamWithTheirLastData) {
  // Bodies done once their last bytes are out (a small file, read then kept in memory; a large
  // one sent from the page cache in ranges) set END_STREAM on the frame that carries those bytes.
  CarpetaTemporal tmp;
  tmp.escribir("chico", std::string(3000, 'c'));
  tmp.escribir("grande", std::string(300000, 'g'));
  auto s = servir_carpeta(tmp.ruta());
  ASSERT_TRUE(s);
  for (const std::string ruta : {"/chico", "/grande"}) {
    const auto salida = correr("nghttp -nv -m 3 " + url(s, ruta));
    size_t finales = 0;
    for (size_t i = 0; (i = salida.find("recv DATA frame <length=", i)) != std::string::npos; ++i) {
      const auto linea = salida.substr(i, salida.find('\n', i) - i);
      if (linea.find("flags=0x01") == std::string::npos) continue;
      ++finales;
      EXPECT_EQ(linea.find("<length=0,"), std::string::npos) << ruta << ": " << linea;
    }
    EXPECT_EQ(finales, 3u) << ruta << "\n" << salida.substr(0, 3000);
  }
}

// A held file sent over HTTP/1.1 from a mapping (from its second request on one connection)
// is the file as it is now: written in place with or without a change of size, replaced, swapped
// for a link out of the root, removed.
TEST(Servidor, AMappedFileIsNeverServedStale) {
  CarpetaTemporal tmp, fuera;
  auto bytes = [](size_t n, char semilla) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(semilla + i % 251);
    return s;
  };
  const auto ruta = tmp.escribir("a.bin", bytes(100 << 10, 'a'));
  fuera.escribir("secreto.bin", bytes(100 << 10, 's'));
  auto s = servir_carpeta(tmp.ruta());
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  const timeval espera{10, 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
  auto pedir = [&](std::string_view extra = "") {
    c.enviar("GET /a.bin HTTP/1.1\r\nHost: a\r\n" + std::string(extra) + "\r\n");
    return c.respuesta();
  };
  auto cuerpo = [](const std::string& r) { return r.substr(std::min(r.size(), r.find("\r\n\r\n") + 4)); };
  auto ahora_es = [&](const std::string& esperado, std::string_view caso) {
    for (int i = 0; i < 3; ++i) {
      const auto r = pedir();
      ASSERT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << caso << ": " << r.substr(0, 200);
      ASSERT_TRUE(cuerpo(r) == esperado) << caso << ", request " << i;
    }
  };

  ahora_es(bytes(100 << 10, 'a'), "first");
  EXPECT_EQ(cuerpo(pedir("Range: bytes=70000-70009\r\n")), bytes(100 << 10, 'a').substr(70000, 10));
  {
    std::fstream f(ruta, std::ios::in | std::ios::out | std::ios::binary);  // same size, same inode
    const auto b = bytes(100 << 10, 'b');
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  ahora_es(bytes(100 << 10, 'b'), "written in place");
  tmp.escribir("a.bin", bytes(40 << 10, 'c'));
  ahora_es(bytes(40 << 10, 'c'), "truncated in place");
  tmp.escribir("a.bin", bytes(200 << 10, 'd'));
  ahora_es(bytes(200 << 10, 'd'), "grown in place");
  tmp.escribir("b.bin", bytes(100 << 10, 'e'));
  std::filesystem::rename(tmp.ruta() / "b.bin", ruta);
  ahora_es(bytes(100 << 10, 'e'), "replaced");
  std::filesystem::remove(ruta);
  std::filesystem::create_symlink(fuera.ruta() / "secreto.bin", ruta);
  const auto enlace = pedir();
  EXPECT_NE(enlace.rfind("HTTP/1.1 200", 0), 0u) << enlace.substr(0, 200);
  EXPECT_EQ(enlace.find(bytes(100, 's')), std::string::npos);
  std::filesystem::remove(ruta);
  EXPECT_EQ(pedir().rfind("HTTP/1.1 404", 0), 0u);
  s->apagar();
}

TEST(Servidor, StopSendsGoawayToAnIdleHttp2ConnectionAndEndsIt) {
  auto s = arrancar(configuracion([](auto& l) { l.drain_timeout = 10; }));
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  c.enviar(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9));
  char b[256];
  ASSERT_GT(::recv(c.fd(), b, sizeof b, 0), 0);  // the server's SETTINGS
  const auto t0 = steady_clock::now();
  s->apagar();
  EXPECT_LT(steady_clock::now() - t0, milliseconds(2000));
  const auto resto = c.hasta_cierre(milliseconds(2000));
  EXPECT_TRUE(c.cerrado());
  EXPECT_NE(resto.find(std::string("\x07\x00\x00\x00\x00\x00", 6)), std::string::npos);  // a GOAWAY frame
}

TEST(Servidor, AnHttp2HeaderListOverTheLimitIsRefused) {
  auto s = arrancar(configuracion([](auto& l) { l.max_header_bytes = 2000; }));
  ASSERT_TRUE(s);
  const auto grande =
      correr("curl -s -o /dev/null -w '%{http_code}' --http2-prior-knowledge -H 'X-Relleno: " + std::string(3000, 'r') +
             "' " + url(s, "/hola"));
  EXPECT_NE(grande, "200");
  EXPECT_EQ(correr("curl -s --http2-prior-knowledge -H 'X-Relleno: " + std::string(1000, 'r') + "' " + url(s, "/hola")),
            "hola 1");
}

// What "/grande" answers.
std::string grande() {
  std::string g(8 << 20, 'g');
  for (size_t i = 0; i < g.size(); i += 4093) g[i] = static_cast<char>('a' + i % 26);
  return g;
}

// Large chunks go out from the body's own buffer: through windows far smaller than the body
// (each stall a deferral and a resume) every byte still arrives in order.
TEST(Servidor, AnHttp2BodyLargerThanTheWindowsArrivesWhole) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  CarpetaTemporal tmp;
  const auto salida = tmp.ruta() / "grande";
  correr("nghttp -w 14 -W 15 " + url(s, "/grande") + " > " + salida.string());
  std::ifstream f(salida, std::ios::binary);
  const std::string recibido((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(recibido.size(), size_t{8} << 20);
  EXPECT_TRUE(recibido == grande());
}

// One HTTP/2 frame.
std::string marco(uint8_t tipo, uint8_t banderas, uint32_t id, std::string_view carga) {
  std::string m;
  m += static_cast<char>(carga.size() >> 16);
  m += static_cast<char>(carga.size() >> 8);
  m += static_cast<char>(carga.size());
  m += static_cast<char>(tipo);
  m += static_cast<char>(banderas);
  for (int k = 3; k >= 0; --k) m += static_cast<char>(id >> (8 * k));
  return m + std::string(carga);
}

// A GET of `ruta` on stream `id`: GET (static 2), http (static 6), :path and :authority
// literals; END_STREAM | END_HEADERS.
std::string pedir(uint32_t id, std::string_view ruta) {
  return marco(1, 0x5, id,
               std::string("\x82\x86\x04", 3) + static_cast<char>(ruta.size()) + std::string(ruta) + "\x01\x09" +
                   "127.0.0.1");
}

// A stream reset while the connection's write still points into its body (the client reads
// nothing meanwhile): the body outlives the write, and the connection goes on to the next stream.
TEST(Servidor, AnHttp2StreamResetMidBodyLeavesTheConnectionServing) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  ASSERT_TRUE(c.conectado());
  c.enviar(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
           marco(4, 0, 0, std::string("\x00\x04\x7f\xff\xff\xff", 6)) +  // stream windows as large as allowed
           marco(8, 0, 0, std::string("\x7f\xff\x00\x00", 4)) +           // and the connection's
           pedir(1, "/grande"));
  std::this_thread::sleep_for(milliseconds(300));  // the server's write blocks on full buffers
  c.enviar(marco(3, 0, 1, std::string("\x00\x00\x00\x08", 4)) + pedir(3, "/hola"));  // RST_STREAM CANCEL
  timeval tv{10, 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string leido;
  char b[65536];
  while (leido.find("hola ") == std::string::npos) {
    const auto n = ::recv(c.fd(), b, sizeof b, 0);
    if (n <= 0) break;

    leido.append(b, static_cast<size_t>(n));
    if (leido.size() > 4096) leido.erase(0, leido.size() - 4096);
  }
  EXPECT_NE(leido.find("hola "), std::string::npos);
}

// Streams past max_h2_streams are refused alone (RST_STREAM REFUSED_STREAM), so the client may
// try them again; the streams within the limit are answered and the connection goes on serving.
TEST(Servidor, AnHttp2StreamPastTheLimitIsRefusedAlone) {
  auto s = arrancar(configuracion([](auto& l) { l.max_h2_streams = 2; }));
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  ASSERT_TRUE(c.conectado());
  c.enviar(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + marco(4, 0, 0, ""));
  timeval tv{10, 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b[16384];
  ASSERT_GT(::recv(c.fd(), b, sizeof b, 0), 0);  // the server's SETTINGS
  // Acknowledged first: the limit binds the client from then on.
  c.enviar(marco(4, 1, 0, "") + pedir(1, "/dormido") + pedir(3, "/dormido") + pedir(5, "/hola") + pedir(7, "/hola"));
  std::map<uint32_t, std::string> vistos;  // stream → the frame types and RST_STREAM codes seen on it
  std::string leido;
  bool siguiente = false;
  auto respondido = [&](uint32_t id) { return vistos[id].find('H') != std::string::npos; };
  while (!respondido(9)) {
    const auto n = ::recv(c.fd(), b, sizeof b, 0);
    if (n <= 0) break;
    leido.append(b, static_cast<size_t>(n));
    while (leido.size() >= 9) {
      const size_t largo = size_t{uint8_t(leido[0])} << 16 | size_t{uint8_t(leido[1])} << 8 | uint8_t(leido[2]);
      if (leido.size() < 9 + largo) break;
      const uint32_t id = (uint32_t{uint8_t(leido[5])} << 24 | uint32_t{uint8_t(leido[6])} << 16 |
                           uint32_t{uint8_t(leido[7])} << 8 | uint8_t(leido[8])) & 0x7fffffff;
      switch (leido[3]) {
        case 1: vistos[id] += 'H'; break;
        case 3: vistos[id] += "R" + std::to_string(uint8_t(leido[12])); break;
        case 7: vistos[0] += 'G'; break;
        default: break;
      }
      leido.erase(0, 9 + largo);
    }
    if (!siguiente && respondido(1) && respondido(3)) {
      siguiente = true;
      c.enviar(pedir(9, "/hola"));
    }
  }
  EXPECT_EQ(vistos[1], "H");
  EXPECT_EQ(vistos[3], "H");
  EXPECT_EQ(vistos[5], "R7");  // REFUSED_STREAM
  EXPECT_EQ(vistos[7], "R7");
  EXPECT_EQ(vistos[9], "H");
  EXPECT_EQ(vistos[0], "");  // no GOAWAY
}

// A connection that stays open lets go of each stream it has answered: tens of thousands of
// requests on one connection leave the heap where a thousand left it. Kept for the priority
// tree, each closed stream held some 200 bytes until the connection ended.
TEST(Servidor, AnHttp2ConnectionLetsGoOfTheStreamsItHasClosed) {
  auto s = arrancar(configuracion());
  ASSERT_TRUE(s);
  Cliente c(puerto(s));
  ASSERT_TRUE(c.conectado());
  c.enviar(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + marco(4, 0, 0, "") + marco(4, 1, 0, "") +
           marco(8, 0, 0, std::string("\x7f\xff\x00\x00", 4)));  // room for every answer's body
  timeval tv{10, 0};
  ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint32_t id = 1;
  std::string leido;
  // Sends a batch of requests and reads until each has ended; false when the connection failed.
  auto ronda = [&](int pedidos) {
    std::string envio;
    for (int i = 0; i < pedidos; ++i, id += 2) envio += pedir(id, "/hola");
    c.enviar(envio);
    char b[65536];
    for (int terminados = 0; terminados < pedidos;) {
      while (leido.size() >= 9) {
        const size_t largo = size_t{uint8_t(leido[0])} << 16 | size_t{uint8_t(leido[1])} << 8 | uint8_t(leido[2]);
        if (leido.size() < 9 + largo) break;
        const bool fin = (leido[3] == 0 || leido[3] == 1) && (leido[4] & 0x1) != 0;  // END_STREAM
        if (leido[3] == 7 || leido[3] == 3) return false;  // GOAWAY, RST_STREAM
        terminados += fin;
        leido.erase(0, 9 + largo);
      }
      if (terminados == pedidos) break;
      const auto n = ::recv(c.fd(), b, sizeof b, 0);
      if (n <= 0) return false;
      leido.append(b, static_cast<size_t>(n));
    }
    return true;
  };
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ronda(100));
  const size_t antes = ::mallinfo2().uordblks;
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(ronda(100)) << "round " << i;
  const size_t despues = ::mallinfo2().uordblks;
  EXPECT_LT(despues, antes + (size_t{1} << 20)) << antes << " bytes in use before 30,000 streams, " << despues
                                                  << " after";
}

TEST(Servidor, ReloadNumbersLeaveAGapAfterAFailureAndAFailureChangesNothing) {
  auto s = arrancar_con(keldo_core::modelo::Config{});
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE((*s)->direcciones().empty());
  EXPECT_EQ(*(*s)->recargar({}), 2u);
  keldo_core::modelo::Config mala;
  mala.listen.push_back({"no es una dirección", false, false, false});
  auto r = (*s)->recargar(mala);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ((*s)->estado()->version, 2u);
  EXPECT_EQ(*(*s)->recargar({}), 4u);
  (*s)->apagar();  // no listener: returns at once
}

}  // namespace

TEST(Servidor, AThousandRequestsOverBothProtocolsGiveAThousandJsonLogLines) {
  if (std::system("command -v jq > /dev/null 2>&1") != 0) GTEST_SKIP() << "jq is not installed";
  CarpetaTemporal tmp;
  const auto log = tmp.ruta() / "a.log";
  auto config = keldo_core::notacion::leer_config(
      R"((listen: [(address: "127.0.0.1:0")], sites: [(names: ["*"], tls: Off, log: Some("a"), routes: [(actions: [Respond(status: 200, body: Some("hola"))])])], logs: [(name: "a", file: ")" +
      log.string() + R"(")]))");
  ASSERT_TRUE(config.ok());
  auto s = keldo_red::Servidor::arrancar(*config, keldo_red::estado::Comun::nuevo(2), std::nullopt, {2});
  ASSERT_TRUE(s.ok());
  // 500 on one HTTP/1.1 keep-alive connection, 500 over HTTP/2 connections of their own.
  correr("curl -s -o /dev/null --http1.1 '" + url(*s, "/u?[1-500]") + "'");
  correr("seq 500 | xargs -P 4 -I{} curl -s -o /dev/null --http2-prior-knowledge '" + url(*s, "/v?{}") + "'");
  const std::string contar =
      "jq -c 'select(.status == 200 and .size == 4 and .request.proto != null and "
      ".request.uri != null and .request.remote_ip != null and .keldo.terminal == \"responder\" "
      "and .duration >= 0 and .ts > 0 and .bytes_read == 0)' " +
      log.string() + " | wc -l";
  std::string lineas;
  for (int i = 0; i < 500 && (lineas = correr(contar)) != "1000\n"; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(lineas, "1000\n");
  EXPECT_EQ(correr("wc -l < " + log.string()), "1000\n");
  EXPECT_EQ(correr("jq -r .request.proto " + log.string() + " | sort | uniq -c | tr -s ' '"),
            " 500 HTTP/1.1\n 500 HTTP/2.0\n");
  EXPECT_EQ((*s)->estado()->escritores.at("a").perdidas(), 0u);
  (*s)->apagar();
}

namespace {

std::set<std::string> hilos_ahora() {
  std::set<std::string> t;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) t.insert(e.path().filename().string());
  return t;
}

// The processors of the threads started since `antes` that may run on one processor only.
std::multiset<int> hilos_fijos(const std::set<std::string>& antes) {
  std::multiset<int> fijos;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    if (antes.count(t.path().filename().string())) continue;
    std::ifstream estado(t.path() / "status");
    for (std::string linea; std::getline(estado, linea);)
      if (linea.rfind("Cpus_allowed_list:", 0) == 0) {
        const std::string lista = linea.substr(linea.find_first_not_of(" \t", 18));
        if (lista.find_first_of("-,") == std::string::npos) fijos.insert(std::stoi(lista));
      }
  }
  return fijos;
}

}  // namespace

TEST(Servidor, LoopsKeepToProcessorsGivenToThemAndStayFreeOnTheWholeMachine) {
  cpu_set_t todas;
  ASSERT_EQ(::sched_getaffinity(0, sizeof todas, &todas), 0);
  const long en_linea = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (CPU_COUNT(&todas) < 2 || CPU_COUNT(&todas) < en_linea)
    GTEST_SKIP() << "needs the whole machine, of two processors or more";
  // Some processors set aside for the server: at most two, and fewer than the machine has.
  cpu_set_t apartadas;
  CPU_ZERO(&apartadas);
  std::multiset<int> elegidas;
  const std::size_t cuantas = std::min<std::size_t>(2, static_cast<std::size_t>(CPU_COUNT(&todas) - 1));
  for (int cpu = 0; cpu < CPU_SETSIZE && elegidas.size() < cuantas; ++cpu)
    if (CPU_ISSET(cpu, &todas)) {
      CPU_SET(cpu, &apartadas);
      elegidas.insert(cpu);
    }
  // Servers take the affinity of the thread that starts them.
  ASSERT_EQ(::sched_setaffinity(0, sizeof apartadas, &apartadas), 0);
  auto antes = hilos_ahora();
  auto una_por_cpu = keldo_red::Servidor::arrancar(configuracion(), estado::Comun::nuevo(1), std::nullopt, {0, trivial});
  auto tres = keldo_red::Servidor::arrancar(configuracion(), estado::Comun::nuevo(1), std::nullopt, {3, trivial});
  ::sched_setaffinity(0, sizeof todas, &todas);
  ASSERT_TRUE(una_por_cpu.ok() && tres.ok());
  // The first server's loops, one on each processor; its pool and the second server's loops,
  // which outnumber the processors, stay free.
  EXPECT_EQ(hilos_fijos(antes), elegidas);
  (*tres)->apagar();
  (*una_por_cpu)->apagar();

  // On the whole machine no loop is held to a processor.
  antes = hilos_ahora();
  auto en_toda = keldo_red::Servidor::arrancar(configuracion(), estado::Comun::nuevo(1), std::nullopt, {0, trivial});
  ASSERT_TRUE(en_toda.ok());
  EXPECT_TRUE(hilos_fijos(antes).empty());
  (*en_toda)->apagar();
}
