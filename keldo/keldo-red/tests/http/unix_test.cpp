// Unix stream listeners, the HTTP/1.1-only switch and the public body gatherer, as an embedding
// program (the content manager's panel) uses them.
#include <gtest/gtest.h>

#include <sys/un.h>

#include <cstdio>

#include "carpeta_temporal.hpp"
#include "keldo_red/vigia.hpp"
#include "servidor_prueba.hpp"

namespace {

using namespace prueba;
using std::chrono::milliseconds;

// Starts a server with a fresh shared state. On failure it reports each start error as a test
// failure and returns null, so callers assert on the result before using it.
std::shared_ptr<Servidor> con(const keldo_core::modelo::Config& c, Ajustes a) {
  auto s = Servidor::arrancar(c, estado::Comun::nuevo(1), std::nullopt, std::move(a));
  if (!s) {
    for (const auto& e : s.error()) ADD_FAILURE() << e;
    return nullptr;
  }
  return *s;
}

// Answers "/eco" with the size of the body gathered under a 10-byte cap, or the cut's status.
void reunidor(servir::Solicitud&& p, std::shared_ptr<const servir::Conexion>, std::shared_ptr<const estado::Estado>,
              servir::Listo listo) {
  // With the minimum rate at 0, the 10-byte cap is the limit these tests exercise.
  vigia::Reglas reglas{.ritmo_minimo = 0, .tope = 10};
  vigia::reunir<base::Bytes>(std::move(p.cuerpo), servir::largo_declarado(p), reglas,
                [listo](base::Resultado<base::Bytes, std::error_code> r) {
                  // A cut arrives as an error code, which is turned into the status to answer:
                  // going over the cap gives 413.
                  servir::Respuesta res = servir::simple(r ? 200 : servir::codigo_de_corte(r.error()));
                  res.cuerpo = cuerpo::texto(r ? std::to_string(r->size()) : "corte");
                  listo(std::move(res));
                });
}

TEST(Unix, PeersAre127001WithNoPerAddressCapOrStrike) {
  CarpetaTemporal t;
  const std::string ruta = (t.ruta() / "s.sock").string();
  auto c = configuracion([](auto& l) {
    // Both limits sit at 1, so a single counted connection or strike would already show in the
    // test.
    l.max_conns_per_ip = 1;
    l.ban_after = 1;
  });
  // Kept by the test as well as given to the server, so that the strikes can be looked up at the
  // end.
  auto comun = estado::Comun::nuevo(1);
  auto s = Servidor::arrancar(c, comun, std::nullopt, Ajustes{2, trivial, {ruta}, false});
  ASSERT_TRUE(s) << s.error().front();
  // Three open at once over the socket: a TCP peer would be refused at the second.
  std::vector<int> fds;
  // The three connect before anything is sent, so they are open at the same time rather than one
  // after another.
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Bounded by the size of `sun_path`: a longer path would be truncated, and the connect below
    // would then fail the test.
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ruta.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    fds.push_back(fd);
  }
  for (int fd : fds) {
    // Asking for close lets the reading loop below stop at end of stream instead of parsing a
    // length.
    const std::string_view pedido = "GET /quien HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pedido.size()));
  }
  for (int fd : fds) {
    std::string r;
    char b[4096];
    for (ssize_t n; (n = ::recv(fd, b, sizeof b, 0)) > 0;) r.append(b, static_cast<size_t>(n));
    ::close(fd);
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200")) << r;
    // The handler's body is the peer address it was given, right after the blank line: a Unix
    // peer, which has no IP address, shows as 127.0.0.1.
    EXPECT_TRUE(r.ends_with("\r\n\r\n127.0.0.1")) << r;
  }
  EXPECT_FALSE(comun->topes->castigada(*topes::Ip::leer("127.0.0.1")));
}

TEST(Unix, ABindFailureIsTheSystemsTextAlone) {
  // The parent directory does not exist, so binding the socket fails with ENOENT. Exactly one
  // error is expected, holding the system's words with no path or prefix added.
  auto s = Servidor::arrancar(configuracion(), estado::Comun::nuevo(1), std::nullopt,
                              Ajustes{1, trivial, {"/nonexistent-dir/x/s.sock"}, false});
  ASSERT_FALSE(s);
  ASSERT_EQ(s.error().size(), 1u);
  EXPECT_EQ(s.error()[0], "No such file or directory");
}

TEST(SoloH1, ThePrefaceOfHttp2IsAnHttp11RequestAndNothingMore) {
  // The same two requests run with the switch off and on; only the outcome of the first may
  // change.
  for (const bool solo : {false, true}) {
    auto s = con(configuracion(), Ajustes{1, trivial, {}, solo});
    ASSERT_TRUE(s);
    // Prior knowledge makes curl open with the HTTP/2 preface at once, with no upgrade from
    // HTTP/1.1. The body is thrown away and only the status is printed.
    const auto codigo = correr("curl -s -o /dev/null -w '%{http_code}' --max-time 10 --http2-prior-knowledge http://127.0.0.1:" +
                               std::to_string(s->direcciones().at(0).puerto) + "/hola");
    // With the switch on, the test asks only that the request does not succeed, without fixing
    // which status or connection error curl reports.
    if (solo)
      EXPECT_NE(codigo, "200");
    else
      EXPECT_EQ(codigo, "200");
    // Plain HTTP/1.1 must work in both modes, which also shows that the server survived the
    // preface.
    EXPECT_EQ(correr("curl -s --http1.1 http://127.0.0.1:" + std::to_string(s->direcciones().at(0).puerto) + "/hola"),
              "hola 1");
  }
}

TEST(Reunir, TheCapPassesWholeAndOneByteMoreIsCut) {
  auto s = con(configuracion(), Ajustes{1, reunidor, {}, true});
  ASSERT_TRUE(s);
  const std::string url = "http://127.0.0.1:" + std::to_string(s->direcciones().at(0).puerto) + "/eco";
  struct Caso {
    std::string opciones;
    std::string esperado;
  };
  // curl prints the body, a space and the status. Ten bytes meet the cap exactly and give "10
  // 200"; eleven exceed it and give "corte 413".
  for (const Caso& c : std::initializer_list<Caso>{
           {"--data-binary 0123456789", "10 200"},
           {"--data-binary 01234567890", "corte 413"},
           // Chunked, so no length is declared: the cut comes from the bytes themselves.
           {"-H 'Transfer-Encoding: chunked' --data-binary 01234567890", "corte 413"},
           {"-H 'Transfer-Encoding: chunked' --data-binary 0123", "4 200"},
           {"", "0 200"},  // no body at all: answered at once
       }) {
    EXPECT_EQ(correr("curl -s -w ' %{http_code}' " + c.opciones + " " + url), c.esperado) << c.opciones;
  }
}

}  // namespace
