// The reverse proxy behind the real request handler, against nginx, scripted upstreams, curl
// (HTTP/1.1 and h2c) and a WebSocket echo.
#include <gtest/gtest.h>

#include <random>

#include "pares_prueba.hpp"

namespace {

using namespace prueba;

std::string proxy_a(const std::vector<std::string>& destinos, const std::string& politica = "First") {
  std::string lista;
  for (const auto& d : destinos) lista += (lista.empty() ? "\"" : ", \"") + d + "\"";
  return "(actions: [Proxy(to: [" + lista + "], policy: " + politica + ")])";
}

// nginx on a port of its own and on a Unix socket, serving `www` and echoing what it got.
class Nginx {
 public:
  explicit Nginx(const CarpetaTemporal& t) : carpeta_(t.ruta()), socket_(t / "nginx.sock") {
    // nginx's workers run as another user: they must be able to read the files.
    fs::permissions(t.ruta(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    t.escribir("www/hola.txt", "hola\n");
    t.escribir("www/quien.txt", carpeta_.string());
    std::string grande;
    for (int i = 0; i < 102400; ++i) grande += static_cast<char>('a' + i * 7 % 26);
    t.escribir("www/grande.bin", grande);
    // A port found free can be taken by another test's server before nginx binds it; nginx then
    // gives up on it while the other answers there. So this nginx must be the one that answers.
    for (int intento = 0; intento < 5 && !propio(); ++intento) arrancar(t);
    EXPECT_TRUE(propio()) << "nginx did not start";
  }
  std::string tcp() const { return "127.0.0.1:" + std::to_string(puerto_); }
  std::string unix() const { return "unix:" + socket_.string(); }

 private:
  void arrancar(const CarpetaTemporal& t) {
    hijo_.reset();
    fs::remove(socket_);
    puerto_ = puerto_libre();
    const std::string r = carpeta_.string();
    t.escribir("nginx.conf",
               "daemon off; worker_processes 1; error_log " + r + "/nginx-error.log; pid " + r +
                   "/nginx.pid;\nevents { worker_connections 64; }\nhttp { access_log off; client_body_temp_path " + r +
                   "/cb; proxy_temp_path " + r + "/pt; fastcgi_temp_path " + r + "/ft; uwsgi_temp_path " + r +
                   "/ut; scgi_temp_path " + r + "/st; keepalive_timeout 1s;\n server { listen 127.0.0.1:" +
                   std::to_string(puerto_) + "; listen unix:" + socket_.string() + "; root " + r +
                   "/www;\n location /eco { return 200 \"$request_method $request_uri host=$http_host cookie=$http_cookie "
                   "xff=$http_x_forwarded_for proto=$http_x_forwarded_proto secreto=$http_x_secret proxy=$http_proxy "
                   "te=$http_transfer_encoding cl=$http_content_length\"; }\n location /nada { return 204; }\n }\n}\n");
    hijo_ = std::make_unique<Hijo>(std::vector<std::string>{"/usr/sbin/nginx", "-c", r + "/nginx.conf", "-p", r});
    esperar_puerto(puerto_);
    esperar_archivo(socket_);
  }
  // Whether the TCP port and the socket are this nginx's: it serves this folder's own name.
  bool propio() const {
    return hijo_ && fs::exists(socket_) && curl("http://" + tcp() + "/quien.txt") == carpeta_.string() + " 200";
  }

  fs::path carpeta_;
  uint16_t puerto_ = 0;
  fs::path socket_;
  std::unique_ptr<Hijo> hijo_;
};

TEST(Proxy, ForwardsToNginxOverTcpAndUnixFromH1AndH2) {
  CarpetaTemporal t;
  Nginx nginx(t);
  for (const std::string& destino : {nginx.tcp(), nginx.unix(), "http://" + nginx.tcp()}) {
    auto s = keldo(proxy_a({destino}), t / "a.log");
    ASSERT_TRUE(s);
    EXPECT_EQ(curl(url(s, "/hola.txt")), "hola\n 200") << destino;
    // The path is sent percent-encoded, the query as it came; hop fields and Proxy stay behind.
    EXPECT_EQ(curl(url(s, "/eco%20x?id=7&a=%41"),
                   "-H 'Cookie: a=1' -H 'Connection: X-Secret' -H 'X-Secret: s' -H 'Proxy: http://mal' "
                   "-H 'X-Forwarded-For: 6.6.6.6'"),
              "GET /eco%20x?id=7&a=%41 host=127.0.0.1:" + std::to_string(s->direcciones()[0].puerto) +
                  " cookie=a=1 xff=127.0.0.1 proto=http secreto= proxy= te= cl= 200")
        << destino;
    // HTTP/2: no Host field comes, each cookie is a field of its own.
    const std::string h2 = curl(url(s, "/eco"), "--http2-prior-knowledge -H 'Cookie: a=1' -H 'Cookie: b=2'");
    EXPECT_NE(h2.find("host=127.0.0.1:"), std::string::npos) << h2;
    EXPECT_NE(h2.find("cookie=a=1; b=2 "), std::string::npos) << h2;
    EXPECT_EQ(correr("curl -s '" + url(s, "/grande.bin") + "' | cmp - " + (t / "www/grande.bin").string() +
                     " && echo igual"),
              "igual\n");
    // Bodies: a known length goes as that length, an unknown one in chunks.
    EXPECT_EQ(curl(url(s, "/eco"), "--data-binary 'abc'"), "POST /eco host=127.0.0.1:" +
                                                                std::to_string(s->direcciones()[0].puerto) +
                                                                " cookie= xff=127.0.0.1 proto=http secreto= proxy= "
                                                                "te= cl=3 200");
    const std::string troceado = curl(url(s, "/eco"), "-H 'Transfer-Encoding: chunked' --data-binary 'abc'");
    EXPECT_NE(troceado.find("te=chunked cl= 200"), std::string::npos) << troceado;
  }
}

TEST(Proxy, FailsOverPastRefusedDestinationsAndLogsTheOneThatAnswered) {
  CarpetaTemporal t;
  Nginx nginx(t);
  const PuertoCerrado reservado;
  const std::string cerrado = "127.0.0.1:" + std::to_string(reservado.puerto());
  auto s = keldo(proxy_a({cerrado, nginx.tcp()}), t / "a.log");
  ASSERT_TRUE(s);
  EXPECT_EQ(curl(url(s, "/hola.txt")), "hola\n 200");
  auto ambos = keldo(proxy_a({nginx.tcp() + "0", cerrado}), t / "b.log");  // a port that does not parse, then refused
  ASSERT_TRUE(ambos);
  const std::string r = curl(url(ambos, "/hola.txt"));
  EXPECT_TRUE(r.starts_with("502 ningún destino contesta (" + cerrado + ": ")) << r;
  EXPECT_TRUE(r.ends_with(")\n 502")) << r;
  s->apagar();  // the log's record is written once the answer is sent
  s.reset();
  std::string log;
  for (int i = 0; i < 100 && log.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = leer_todo(t / "a.log");
  }
  EXPECT_NE(log.find("\"destino\":\"" + nginx.tcp() + "\""), std::string::npos) << log;
}

// Failures after a connection was had: the upstream's script, keldo's status and text.
TEST(Proxy, UpstreamFailuresBecomePlainAnswers) {
  struct Caso {
    std::string nombre;
    std::function<void(int)> guion;
    std::string esperado;  // what curl shows: body then status
  };
  const std::string largo_cabeza = "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\nContent-Length: 0\r\n\r\n";
  for (const Caso& c : std::vector<Caso>{
           {"Content-Length with Transfer-Encoding",
            [](int fd) {
              leer_cabeza(fd);
              enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
            },
            "502"},
           {"two lengths",
            [](int fd) {
              leer_cabeza(fd);
              enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd");
            },
            "502"},
           {"a head over max_header_bytes",
            [&](int fd) {
              leer_cabeza(fd);
              enviar(fd, largo_cabeza);
            },
            "502"},
           {"closed before answering",
            [](int fd) { leer_cabeza(fd); },
            "502"},
           {"interim answers are read past",
            [](int fd) {
              leer_cabeza(fd);
              enviar(fd, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: </a>\r\n\r\n"
                         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            },
            "ok 200"},
           {"silent past idle_timeout once the body is in",
            [](int fd) {
              leer_cabeza(fd);
              // Silent until keldo gives up and closes (10 s at most, far past the bound).
              timeval tope{10, 0};
              ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tope, sizeof tope);
              char b[256];
              while (::recv(fd, b, sizeof b, 0) > 0) {
              }
            },
            "504"},
       }) {
    CarpetaTemporal t;
    Guion g([&](int fd, int) { c.guion(fd); });
    auto s = keldo(proxy_a({g.destino()}), t / "a.log", "idle_timeout: 1");
    ASSERT_TRUE(s);
    const auto inicio = std::chrono::steady_clock::now();
    const std::string r = curl(url(s, "/x"));
    if (c.esperado.size() == 3)
      EXPECT_TRUE(r.ends_with(" " + c.esperado) && r.starts_with(c.esperado + " ")) << c.nombre << ": " << r;
    else
      EXPECT_EQ(r, c.esperado) << c.nombre;
    if (c.esperado.starts_with("504")) {
      const auto tardo = std::chrono::steady_clock::now() - inicio;
      EXPECT_GE(tardo, std::chrono::milliseconds(900)) << c.nombre;
      EXPECT_LT(tardo, std::chrono::seconds(6)) << c.nombre;  // the 1 s bound, not the 10 s silence
    }
  }
}

// The same failures met on a pooled connection, whose answer's head is read another way: the
// first request is answered and the connection kept, the second meets the case.
TEST(Proxy, FailuresOnAPooledConnectionBecomeTheSamePlainAnswers) {
  struct Caso {
    std::string nombre;
    std::string envio;  // the second answer, then the upstream goes silent or closes
    bool callar;        // silent until keldo gives up, instead of closing
    std::string esperado;
  };
  for (const Caso& c : std::vector<Caso>{
           {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", false, "502"},
           {"a head over max_header_bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", false, "502"},
           {"part of a head, then closed", "HTTP/1.1 200 OK\r\nContent-", false, "502"},
           {"part of a head, then silent", "HTTP/1.1 200 OK\r\nContent-", true, "504"},
       }) {
    CarpetaTemporal t;
    Guion g([&](int fd, int) {
      leer_cabeza(fd);
      enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      leer_cabeza(fd);
      enviar(fd, c.envio);
      if (!c.callar) return;
      timeval tope{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tope, sizeof tope);
      char b[256];
      while (::recv(fd, b, sizeof b, 0) > 0) {
      }
    });
    auto s = keldo(proxy_a({g.destino()}), t / "a.log", "idle_timeout: 1", 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(curl(url(s, "/x")), "ok 200") << c.nombre;
    const std::string r = curl(url(s, "/x"));
    EXPECT_TRUE(r.ends_with(" " + c.esperado) && r.starts_with(c.esperado + " ")) << c.nombre << ": " << r;
    // Bytes of an answer came: the request is never sent again.
    EXPECT_EQ(g.conexiones(), 1) << c.nombre;
  }
}

// The head's deadline counts from the end of the client's body: a slow upload answered quickly
// after its end is served.
TEST(Proxy, TheHeadDeadlineStartsWhenTheBodyEnds) {
  CarpetaTemporal t;
  Guion g([](int fd, int) {
    const std::string cabeza = leer_cabeza(fd);
    std::string cuerpo;
    char b[256];
    while (cuerpo.find("0\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(fd, b, sizeof b, 0);
      if (n <= 0) return;
      cuerpo.append(b, static_cast<size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlisto");
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "idle_timeout: 1, min_body_rate: 0");
  ASSERT_TRUE(s);
  Cliente c(s->direcciones()[0].puerto);
  c.enviar("POST /subir HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    c.enviar("1\r\nx\r\n");
  }
  c.enviar("0\r\n\r\n");
  const std::string r = c.respuesta();
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200 ")) << r;
  EXPECT_TRUE(r.ends_with("\r\n\r\nlist")) << r;
}

TEST(Proxy, BodiesOverTheCapAre413) {
  CarpetaTemporal t;
  // An upstream that reads the whole body before it answers.
  Guion g([](int fd, int) {
    const std::string cabeza = leer_cabeza(fd);
    std::string cuerpo;
    char b[4096];
    const bool troceado = cabeza.find("Transfer-Encoding: chunked") != std::string::npos;
    while (troceado ? cuerpo.find("0\r\n\r\n") == std::string::npos : cuerpo.size() < 1000) {
      const auto n = ::recv(fd, b, sizeof b, 0);
      if (n <= 0) return;
      cuerpo.append(b, static_cast<size_t>(n));
    }
    enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nleido");
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "max_body_bytes: 1000");
  ASSERT_TRUE(s);
  // Declared too long: refused before any upstream is asked.
  EXPECT_EQ(curl(url(s, "/eco"), "--data-binary @" + t.escribir("mil", std::string(1001, 'x')).string()), " 413");
  EXPECT_EQ(g.conexiones(), 0);
  const std::string r =
      curl(url(s, "/eco"), "-H 'Transfer-Encoding: chunked' --data-binary @" + (t / "mil").string());
  EXPECT_EQ(r, "413 el cuerpo pasa del tope\n 413");
  EXPECT_EQ(curl(url(s, "/eco"), "--data-binary @" + t.escribir("justo", std::string(1000, 'x')).string()),
            "leido 200");
}

// One upstream connection serves request after request; what cannot be reused is not.
TEST(Proxy, PoolsConnectionsAndRetriesAStaleOneOnce) {
  CarpetaTemporal t;
  Guion g([&](int fd, int n) {
    for (;;) {
      const std::string cabeza = leer_cabeza(fd);
      if (cabeza.empty()) return;
      if (cabeza.starts_with("GET /cerrar")) return;  // takes the request, closes without a word
      if (cabeza.starts_with("HEAD"))
        enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
      else if (cabeza.starts_with("GET /204"))
        enviar(fd, "HTTP/1.1 204 No Content\r\n\r\n");
      else if (cabeza.starts_with("GET /304"))
        enviar(fd, "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n");
      else if (cabeza.starts_with("GET /corte")) {
        enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsolo esto");
        return;
      } else
        enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nconex " + std::to_string(n) + "\n");
    }
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "", 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(curl(url(s, "/a")), "conex 1\n 200");
  EXPECT_EQ(curl(url(s, "/h"), "-I -o /dev/null"), " 200");
  EXPECT_EQ(curl(url(s, "/204")), " 204");
  EXPECT_EQ(curl(url(s, "/304")), " 304");
  EXPECT_EQ(curl(url(s, "/b")), "conex 1\n 200");
  EXPECT_EQ(g.conexiones(), 1);
  // The answer cut short: the client sees it cut, and the connection is not kept.
  EXPECT_EQ(correr("curl -s -o /dev/null -w '%{http_code} %{size_download}' '" + url(s, "/corte") + "'; echo \" $?\""),
            "200 9 18\n");
  EXPECT_EQ(curl(url(s, "/c")), "conex 2\n 200");
  // The pooled connection takes a request and closes: the request goes once more on a fresh one.
  EXPECT_TRUE(curl(url(s, "/cerrar-y-luego")).ends_with(" 502"));  // a fresh connection that fails is final
  EXPECT_EQ(curl(url(s, "/d")), "conex 4\n 200");
}

// An upstream connection whose exchange failed is closed, never lent to the next client: no
// further request reaches it, and the clients after read their own answers, never what it still
// had to say.
TEST(Proxy, AFailedExchangeNeverLendsItsConnection) {
  using std::chrono::milliseconds;
  const std::string ajena = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\najena";
  struct Caso {
    std::string nombre;
    std::function<void(int)> fallar;  // the upstream's side, once the failing request's head is read
    std::string esperado;             // the first client's status; empty: it goes away mid-answer
  };
  for (const Caso& c : std::vector<Caso>{
           {"the client goes away mid-answer",
            [](int fd) {
              enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
              const std::string trozo(65536, 'a');
              for (int i = 0; i < 2000; ++i) {
                if (::send(fd, trozo.data(), trozo.size(), MSG_NOSIGNAL) < 0) return;
                std::this_thread::sleep_for(milliseconds(5));
              }
            },
            ""},
           {"framing that is refused, a second answer behind it",
            [&](int fd) {
              enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + ajena);
            },
            "502"},
           {"no head in time, then a late one",
            [&](int fd) {
              std::this_thread::sleep_for(milliseconds(1500));
              enviar(fd, ajena);
            },
            "504"},
       }) {
    CarpetaTemporal t;
    std::atomic<int> tras_fallo{0};  // requests that reached the failed exchange's connection
    std::atomic<bool> cerrada{false};
    Guion g([&](int fd, int) {
      for (;;) {
        const std::string cabeza = leer_cabeza(fd);
        if (cabeza.empty()) return;
        if (!cabeza.starts_with("GET /falla")) {
          enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\npropia");
          continue;
        }
        c.fallar(fd);
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (!leer_cabeza(fd).empty()) {
          ++tras_fallo;
          enviar(fd, ajena);
        }
        char b;
        const auto n = ::recv(fd, &b, 1, 0);
        cerrada = n == 0 || (n < 0 && errno == ECONNRESET);
        return;
      }
    });
    // One loop: every later client could be handed what that loop keeps.
    auto s = keldo(proxy_a({g.destino()}), t / "a.log", "idle_timeout: 1", 1);
    ASSERT_TRUE(s);
    if (c.esperado.empty()) {
      Cliente cliente(s->direcciones()[0].puerto);
      cliente.enviar("GET /falla HTTP/1.1\r\nHost: x\r\n\r\n");
      std::size_t leidos = 0;
      char b[16384];
      while (leidos < 200000) {
        const auto n = ::recv(cliente.fd(), b, sizeof b, 0);
        if (n <= 0) break;
        leidos += static_cast<std::size_t>(n);
      }
      EXPECT_GE(leidos, 200000u) << c.nombre;
    } else {
      const std::string r = curl(url(s, "/falla"));
      EXPECT_TRUE(r.starts_with(c.esperado + " ") && r.ends_with(" " + c.esperado)) << c.nombre << ": " << r;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(curl(url(s, "/otra")), "propia 200") << c.nombre;
    for (int i = 0; i < 1000 && !cerrada; ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(cerrada) << c.nombre;
    EXPECT_EQ(tras_fallo, 0) << c.nombre;
  }
}

// The upstream closes a pooled connection as the next request arrives on it: the request goes
// once more, on a fresh connection, and the client never knows.
TEST(Proxy, RetriesAStalePooledConnectionOnce) {
  CarpetaTemporal t;
  Guion unico([](int fd, int n) {
    const std::string cabeza = leer_cabeza(fd);
    if (n == 1) {
      enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nuno");
      leer_cabeza(fd);  // the second request on the pooled connection finds it closing
      return;
    }
    enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ndos");
  });
  auto u = keldo(proxy_a({unico.destino()}), t / "b.log");
  ASSERT_TRUE(u);
  EXPECT_EQ(curl(url(u, "/1")), "uno 200");
  EXPECT_EQ(curl(url(u, "/2")), "dos 200");
  EXPECT_EQ(unico.conexiones(), 2);
}

// An idle pooled connection that the upstream ended, or on which it said something unasked (a
// 408 as its idle time ran out), is never lent again: the next request, a GET that could go twice
// as well as a DELETE that could not, is answered on a fresh connection.
TEST(Proxy, AnIdleConnectionTheUpstreamEndedOrSpokeOnIsNotLent) {
  using std::chrono::milliseconds;
  struct Caso {
    std::string nombre;
    std::function<void(int)> en_reposo;  // the upstream's side, once its first answer went out
  };
  for (const Caso& c : std::vector<Caso>{
           {"ended", [](int) {}},
           {"a 408, the connection kept",
            [](int fd) { enviar(fd, "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n"); }},
       }) {
    for (const std::string metodo : {"GET", "DELETE"}) {
      CarpetaTemporal t;
      std::atomic<int> tras_reposo{0};  // requests that reached the connection after that
      std::atomic<bool> reposando{false};
      Guion g([&](int fd, int n) {
        if (leer_cabeza(fd).empty()) return;
        enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nconex " + std::to_string(n));
        if (n != 1) return;
        c.en_reposo(fd);
        reposando = true;
        if (c.nombre == "ended") return;
        while (!leer_cabeza(fd).empty()) {
          ++tras_reposo;
          enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nreusada");
        }
      });
      auto s = keldo(proxy_a({g.destino()}), t / "a.log", "", 1);
      ASSERT_TRUE(s);
      EXPECT_EQ(curl(url(s, "/1")), "conex 1 200");
      for (int i = 0; i < 500 && !reposando; ++i) std::this_thread::sleep_for(milliseconds(10));
      std::this_thread::sleep_for(milliseconds(300));  // the loop, idle, sees what came meanwhile
      EXPECT_EQ(curl(url(s, "/2"), "-X " + metodo), "conex 2 200") << c.nombre << ", " << metodo;
      EXPECT_EQ(tras_reposo, 0) << c.nombre << ", " << metodo;
    }
  }
}

// A request whose body two parsers could delimit differently is refused before any route: one 400,
// the connection closed, and the upstream never sees a byte of it nor of what was smuggled after.
TEST(Proxy, AmbiguousFramingNeverReachesTheUpstream) {
  CarpetaTemporal t;
  std::mutex m;
  std::string recibido;
  Guion registro([&](int fd, int) {
    for (;;) {
      const std::string cabeza = leer_cabeza(fd);
      if (cabeza.empty()) return;
      {
        std::lock_guard l(m);
        recibido += cabeza;
      }
      enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  auto s = keldo(proxy_a({registro.destino()}), t / "a.log");
  ASSERT_TRUE(s);
  const uint16_t puerto = s->direcciones().at(0).puerto;
  const std::string escondido = "GET /escondido HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string largo = "Content-Length: " + std::to_string(escondido.size()) + "\r\n";
  for (const std::string& cabeza : std::vector<std::string>{
           "POST /p HTTP/1.1\r\nHost: a\r\n" + largo + "Transfer-Encoding: chunked\r\n",
           "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n" + largo,
           "POST /p HTTP/1.1\r\nHost: a\r\n" + largo + "Content-Length: 0\r\n",
           "POST /p HTTP/1.1\r\nHost: a\r\nContent-Length: 0, " + std::to_string(escondido.size()) + "\r\n",
           "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: xchunked\r\n",
           "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n",
           "POST /p HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n",
           "POST /p HTTP/1.0\r\nHost: a\r\nTransfer-Encoding: chunked\r\n",
       }) {
    Cliente c(puerto);
    c.enviar(cabeza + "\r\n" + (cabeza.find("chunked\r\n") != std::string::npos ? "0\r\n\r\n" : "") + escondido);
    const auto r = c.hasta_cierre(std::chrono::milliseconds(3000));
    EXPECT_EQ(r.rfind("HTTP/1.1 400", 0), 0u) << cabeza << r;
    EXPECT_EQ(r.find("HTTP/1.1", 1), std::string::npos) << cabeza << r;
    EXPECT_TRUE(c.cerrado()) << cabeza;
  }
  EXPECT_EQ(registro.conexiones(), 0);
  // The route does forward: a plainly framed request after them is the first thing it sees.
  Cliente c(puerto);
  c.enviar("POST /bien HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
  const auto r = c.hasta_cierre(std::chrono::milliseconds(3000));
  EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << r;
  std::lock_guard l(m);
  EXPECT_TRUE(recibido.starts_with("POST /bien HTTP/1.1\r\n")) << recibido;
  EXPECT_EQ(recibido.find("escondido"), std::string::npos) << recibido;
}

TEST(Proxy, WebSocketEchoesAfter101) {
  CarpetaTemporal t;
  const uint16_t puerto = puerto_libre();
  t.escribir("eco.py",
             "import asyncio, sys, websockets\n"
             "async def eco(ws):\n    async for m in ws:\n        await ws.send(m)\n"
             "async def main():\n    async with websockets.serve(eco, '127.0.0.1', int(sys.argv[1])):\n"
             "        await asyncio.Future()\nasyncio.run(main())\n");
  t.escribir("cliente.py",
             "import asyncio, sys, websockets\n"
             "async def main():\n    async with websockets.connect(sys.argv[1]) as ws:\n"
             "        for m in ['uno', 'dos' * 20000, b'\\x00\\xff']:\n"
             "            await ws.send(m)\n            assert await ws.recv() == m\n"
             "    print('eco')\nasyncio.run(main())\n");
  Hijo eco({"/usr/bin/python3", (t / "eco.py").string(), std::to_string(puerto)});
  ASSERT_TRUE(esperar_puerto(puerto));
  auto s = keldo(proxy_a({"127.0.0.1:" + std::to_string(puerto)}), t / "a.log");
  ASSERT_TRUE(s);
  const std::string ws = "ws" + url(s, "/chat").substr(4);
  EXPECT_EQ(correr("timeout 20 /usr/bin/python3 " + (t / "cliente.py").string() + " " + ws), "eco\n");
  EXPECT_EQ(s->estado()->comun->tuneles->vivos(), 0u);
}

// A tunnel keeps its client's slot under max_conns_per_ip for its life: two WebSocket tunnels
// fill a cap of two, a third connection gets nothing, and a tunnel that ends frees its slot.
TEST(Proxy, AWebSocketTunnelKeepsItsSlotUnderThePerAddressCap) {
  CarpetaTemporal t;
  Guion eco([](int fd, int) {
    leer_cabeza(fd);
    enviar(fd, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
    char b[256];
    for (ssize_t n; (n = ::recv(fd, b, sizeof b, 0)) > 0;) enviar(fd, std::string_view(b, static_cast<size_t>(n)));
  });
  auto s = keldo(proxy_a({eco.destino()}), t / "a.log", "max_conns_per_ip: 2");
  ASSERT_TRUE(s);
  const uint16_t p = s->direcciones().at(0).puerto;
  auto abrir = [&] {
    auto c = std::make_unique<Cliente>(p);
    c->enviar("GET /ws HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
    EXPECT_TRUE(leer_cabeza(c->fd()).starts_with("HTTP/1.1 101 ")) << "tunnel not opened";
    return c;
  };
  auto uno = abrir();
  auto dos = abrir();
  // A tunnel is registered just after its 101 went out.
  const auto& tuneles = s->estado()->comun->tuneles;
  for (int i = 0; i < 250 && tuneles->vivos() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Cliente tercero(p);
  tercero.enviar("GET /ws HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(tercero.hasta_cierre(std::chrono::milliseconds(2000)), "");
  EXPECT_TRUE(tercero.cerrado());
  dos->enviar("sigue");
  EXPECT_EQ(dos->hasta_cierre(std::chrono::milliseconds(500)), "sigue");

  uno.reset();
  for (int i = 0; i < 250 && tuneles->vivos() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto otro = abrir();
  otro->enviar("otro");
  EXPECT_EQ(otro->hasta_cierre(std::chrono::milliseconds(500)), "otro");
}

// A stop while an upload is half sent returns within the drain bound, and a tunnel left open
// is closed then.
TEST(Proxy, StopDuringAHalfSentUploadKeepsTheDrainBound) {
  CarpetaTemporal t;
  Guion g([](int fd, int) {
    leer_cabeza(fd);
    char b[256];
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "drain_timeout: 1, min_body_rate: 0");
  ASSERT_TRUE(s);
  Cliente c(s->direcciones()[0].puerto);
  c.enviar("POST /subir HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nmitad");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto inicio = std::chrono::steady_clock::now();
  s->apagar();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(2500));
  s.reset();
}

}  // namespace

// The upstream answers in full while the request's body is still to come: the connection goes
// (never to the pool, the request was not all sent) and the body that arrives later is dropped,
// never written to a connection that is gone.
TEST(Proxy, AnAnswerThatEndsBeforeTheRequestBodyReleasesTheConnection) {
  CarpetaTemporal t;
  Guion g([](int fd, int n) {
    while (!leer_cabeza(fd).empty()) enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Conex: " + std::to_string(n) + "\r\n\r\n");
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log");
  ASSERT_TRUE(s);
  for (int i = 1; i <= 5; ++i) {
    Cliente c(s->direcciones()[0].puerto);
    c.enviar("POST /subir HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the whole answer comes meanwhile
    c.enviar("3\r\nabc\r\n0\r\n\r\n");
    const std::string r = c.hasta_cierre(std::chrono::milliseconds(1000));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200")) << r;
    // Each its own upstream connection: none was pooled.
    EXPECT_NE(r.find("X-Conex: " + std::to_string(i) + "\r\n"), std::string::npos) << r;
  }
  EXPECT_EQ(g.conexiones(), 5);
}

// Answer bodies arrive in any split: with the head, in pieces cut inside chunk framing, and past
// the read-ahead. The client gets each whole, and the connection is kept for the next request.
TEST(Proxy, AnswerBodiesArriveWholeHoweverTheyAreSplit) {
  std::string grande;
  for (int i = 0; i < 300000; ++i) grande += static_cast<char>('a' + i * 13 % 26);
  struct Caso {
    std::string nombre;
    std::vector<std::string> envios;  // sent with a short pause between each
    std::string cuerpo;
  };
  const std::string troceado = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string con_largo = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(grande.size()) + "\r\n\r\n";
  char linea[16];
  std::snprintf(linea, sizeof linea, "%zx\r\n", grande.size());
  for (const Caso& c : std::vector<Caso>{
           {"chunks with the head", {troceado + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"}, "abcde"},
           {"chunks cut inside their framing", {troceado + "3\r\nab", "c\r", "\n2\r\nde\r\n0\r", "\n\r\n"}, "abcde"},
           {"a chunk larger than the read-ahead", {troceado + linea + grande.substr(0, 1000), grande.substr(1000) + "\r\n0\r\n\r\n"}, grande},
           {"a length with part of the body", {con_largo + grande.substr(0, 5000), grande.substr(5000, 100000), grande.substr(105000)}, grande},
           {"a head larger than the first receive", {"HTTP/1.1 200 OK\r\nX-Relleno: " + std::string(20000, 'r') + "\r\nContent-Length: " + std::to_string(grande.size()) + "\r\n\r\n" + grande}, grande},
           {"a head cut in pieces, after interim answers",
            {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 1", "03 Early\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Le",
             "ngth: 5\r\n\r\nhel", "lo"},
            "hello"},
       }) {
    CarpetaTemporal t;
    Guion g([&](int fd, int) {
      while (!leer_cabeza(fd).empty()) {
        for (const auto& e : c.envios) {
          enviar(fd, e);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
    });
    auto s = keldo(proxy_a({g.destino()}), t / "a.log", "", 1);
    ASSERT_TRUE(s);
    for (int vez = 0; vez < 2; ++vez) EXPECT_EQ(curl(url(s, "/x")), c.cuerpo + " 200") << c.nombre;
    EXPECT_EQ(g.conexiones(), 1) << c.nombre;
  }
}

// Many h2c streams on one connection and one loop, each answered by its own upstream connection
// with a body of its own length, sent in pieces: buffers that go from one answer to the next as
// each piece is written must never hand a stream another's bytes, nor drop or reorder any. Half
// the answers send their head with the first piece, which then goes out from the connection's
// own buffer, read by the next answer's head once that piece was sent. Each stream's bytes come
// from an alphabet of its own, so the client's output, where the streams' data interleave, still
// tells each body apart.
TEST(Proxy, ConcurrentH2cStreamsGetTheirOwnBodiesWhole) {
  constexpr int kFlujos = 24;
  auto cuerpo_de = [](int k) {
    std::string b(70000 + static_cast<std::size_t>(k) * 4099, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(40 + k * 8 + (i * 7 + i / 13) % 8);
    return b;
  };
  Guion g([&](int fd, int) {
    for (std::string cabeza; !(cabeza = leer_cabeza(fd)).empty();) {
      const auto desde = cabeza.find("/c/") + 3;
      const int k = std::stoi(cabeza.substr(desde, cabeza.find(' ', desde) - desde));
      const std::string b = cuerpo_de(k);
      const std::string c = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n";
      std::size_t i = 0;
      if (k % 2 == 0) {
        enviar(fd, c);
      } else {
        enviar(fd, c + b.substr(0, 9000));
        i = 9000;
      }
      for (; i < b.size(); i += 30000) {
        enviar(fd, std::string_view(b).substr(i, 30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  });
  CarpetaTemporal t;
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "", 1);
  ASSERT_TRUE(s);
  std::string orden = "nghttp -t 30";
  for (int k = 0; k < kFlujos; ++k) orden += " '" + url(s, "/c/" + std::to_string(k)) + "'";
  for (int vez = 0; vez < 2; ++vez) {
    const std::string salida = correr(orden);
    std::vector<std::string> llegados(kFlujos);
    for (const char c : salida) {
      const int k = (static_cast<unsigned char>(c) - 40) / 8;
      if (static_cast<unsigned char>(c) >= 40 && k < kFlujos) llegados[static_cast<std::size_t>(k)] += c;
    }
    for (int k = 0; k < kFlujos; ++k) {
      const std::string esperado = cuerpo_de(k);
      EXPECT_EQ(llegados[static_cast<std::size_t>(k)].size(), esperado.size()) << "stream " << k;
      EXPECT_TRUE(llegados[static_cast<std::size_t>(k)] == esperado) << "stream " << k << " lost or misplaced bytes";
    }
  }
}

// Mangled upstream answers, each on a connection of its own: every client still gets an answer
// (the upstream's or a 502) and keldo stays up. Run under the sanitizers, it checks the head and
// body readers against what no upstream should send.
TEST(Proxy, SurvivesMangledUpstreamAnswers) {
  const std::vector<std::string> semillas = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: 1\r\n\r\n",
      "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
      "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n",
  };
  std::mt19937 azar(11);
  std::vector<std::string> casos;
  for (int i = 0; i < 150; ++i) {
    std::string r = semillas[azar() % semillas.size()];
    for (int m = 1 + static_cast<int>(azar() % 4); m > 0 && !r.empty(); --m) {
      const std::size_t p = azar() % r.size();
      switch (azar() % 4) {
        case 0: r[p] = static_cast<char>(azar()); break;
        case 1: r.insert(p, 1, "\r\n:0;"[azar() % 5]); break;
        case 2: r.erase(p, 1 + azar() % 8); break;
        default: r.resize(p); break;
      }
    }
    casos.push_back(std::move(r));
  }
  CarpetaTemporal t;
  Guion g([&](int fd, int n) {
    if (!leer_cabeza(fd).empty()) enviar(fd, casos[static_cast<std::size_t>(n - 1) % casos.size()]);
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "idle_timeout: 1");
  ASSERT_TRUE(s);
  for (std::size_t i = 0; i < casos.size(); ++i) {
    Cliente c(s->direcciones()[0].puerto);
    c.enviar("GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    const std::string r = c.hasta_cierre(std::chrono::milliseconds(3000));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 ")) << i << ": " << casos[i] << " -> " << r;
  }
  const std::string despues = curl(url(s, "/x"));
  EXPECT_FALSE(despues.empty() || despues.ends_with(" 000")) << "keldo stopped serving: " << despues;
}

// The answer's hop-by-hop fields (the fixed ones, "proxy", and those its Connection names) never
// reach the client, a 101 keeps its own, and an answer two parsers could frame differently is
// refused whole.
TEST(Proxy, AnswersLoseHopFieldsAndAmbiguousFramingIsRefused) {
  struct Caso {
    std::string cabeza;  // the upstream's answer head, without the blank line
    std::string cuerpo;
    std::string estado;  // what the client sees first
  };
  const std::vector<Caso> casos = {
      {"HTTP/1.1 200 OK\r\nX-Antes: 1\r\nConnection: keep-alive, X-Interno\r\nkeep-alive: timeout=5\r\n"
       "Proxy: p\r\nTrailer: X-T\r\nProxy-Connection: x\r\nTE: trailers\r\nUpgrade: foo\r\n"
       "x-interno: s\r\nX-Bien: 2\r\nContent-Length: 2",
       "ok", "HTTP/1.1 200 "},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\nX-Bien: 2", "2\r\nok\r\n0\r\n\r\n", "HTTP/1.1 200 "},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked", "2\r\nok\r\n0\r\n\r\n", "HTTP/1.1 502 "},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip", "ok", "HTTP/1.1 502 "},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip", "ok", "HTTP/1.1 502 "},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 02", "ok", "HTTP/1.1 502 "},
  };
  CarpetaTemporal t;
  Guion g([&](int fd, int n) {
    const auto& c = casos[static_cast<std::size_t>(n - 1) % casos.size()];
    if (!leer_cabeza(fd).empty()) enviar(fd, c.cabeza + "\r\n\r\n" + c.cuerpo);
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log");
  ASSERT_TRUE(s);
  for (const auto& c : casos) {
    Cliente cliente(s->direcciones()[0].puerto);
    cliente.enviar("GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    const std::string r = cliente.hasta_cierre(std::chrono::milliseconds(5000));
    EXPECT_TRUE(r.starts_with(c.estado)) << c.cabeza << " -> " << r;
    if (!c.estado.ends_with("200 ")) continue;
    std::string cabeza = r.substr(0, r.find("\r\n\r\n") + 2);
    for (char& ch : cabeza) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(cabeza.find("\r\nx-bien: 2\r\n"), std::string::npos) << r;
    for (const char* fuera : {"\r\nx-interno:", "\r\nkeep-alive:", "\r\nproxy:", "\r\ntrailer:",
                              "\r\nproxy-connection:", "\r\nte:", "\r\nupgrade:", "\r\ntransfer-encoding: gzip"})
      EXPECT_EQ(cabeza.find(fuera), std::string::npos) << fuera << " in " << r;
    EXPECT_TRUE(r.ends_with("ok") || r.ends_with("2\r\nok\r\n0\r\n\r\n")) << r;
  }
}

// An upstream that records each request head it gets and answers it as `contestar` says.
class Registro {
 public:
  explicit Registro(std::function<std::string(const std::string&)> contestar)
      : g_([this, contestar](int fd, int) {
          for (;;) {
            const std::string cabeza = leer_cabeza(fd);
            if (cabeza.empty()) return;
            {
              std::lock_guard l(m_);
              cabezas_.push_back(cabeza);
            }
            const std::string r = contestar(cabeza);
            if (r.empty()) return;
            enviar(fd, r);
          }
        }) {}
  std::string destino() const { return g_.destino(); }
  std::vector<std::string> cabezas() {
    std::lock_guard l(m_);
    return cabezas_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> cabezas_;
  Guion g_;
};

// Only a WebSocket upgrade tunnels: an h2c upgrade reaches the upstream as a plain request, so
// nothing inside a tunnel can walk past the site's deny route.
TEST(Proxy, OnlyWebSocketUpgradesTunnel) {
  CarpetaTemporal t;
  Registro up([](const std::string& cabeza) -> std::string {
    if (cabeza.find("Upgrade: h2c") != std::string::npos || cabeza.find("upgrade: h2c") != std::string::npos)
      return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
    if (cabeza.starts_with("GET /cambia"))  // switches though nobody asked
      return "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplano";
  });
  auto s = keldo(R"((match: (path: ["/deny/*"]), actions: [Respond(status: 403)]), )" + proxy_a({up.destino()}),
                 t / "a.log");
  ASSERT_TRUE(s);
  const uint16_t puerto = s->direcciones()[0].puerto;
  struct Caso {
    std::string pedido, esperado;
  };
  for (const Caso& c : std::vector<Caso>{
           {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
            "HTTP2-Settings: AAMAAABkAAQCAAAAAAIAAAAA\r\n\r\n",
            "HTTP/1.1 200 "},
           {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: h2c, websocket\r\n\r\n", "HTTP/1.1 200 "},
           {"GET /cambia HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 502 "},
       }) {
    Cliente cl(puerto);
    cl.enviar(c.pedido);
    const std::string r = cl.respuesta();
    EXPECT_TRUE(r.starts_with(c.esperado)) << c.pedido << r;
  }
  for (const std::string& cabeza : up.cabezas()) {
    std::string baja = cabeza;
    for (char& ch : baja) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(baja.find("h2c"), std::string::npos) << cabeza;
    EXPECT_EQ(baja.find("http2-settings"), std::string::npos) << cabeza;
  }
  // The WebSocket token alone goes on.
  const auto cabezas = up.cabezas();
  ASSERT_EQ(cabezas.size(), 3u);
  EXPECT_NE(cabezas[1].find("Upgrade: websocket\r\n"), std::string::npos) << cabezas[1];
}

// One host per request: the authority of an absolute-form target or :authority wins over Host,
// is walked, logged and forwarded; two different ones are a 400 that reaches no upstream.
TEST(Proxy, OneHostPerRequest) {
  CarpetaTemporal t;
  Registro up([](const std::string&) { return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"; });
  // "public.test" proxies to `destino`; any other host gets 404.
  auto servidor = [](const std::string& destino) {
    const std::string texto =
        R"((listen: [(address: "127.0.0.1:0")], sites: [(names: ["public.test"], tls: Off, routes: [)" +
        proxy_a({destino}) + R"(]), (names: ["*"], tls: Off, routes: [(actions: [Respond(status: 404)])])]))";
    auto c = keldo_core::notacion::leer_config(texto);
    EXPECT_TRUE(c.ok()) << texto;
    return *Servidor::arrancar(*c, estado::Comun::nuevo(2), std::nullopt, Ajustes{2, servir::atender});
  };
  auto s = servidor(up.destino());
  const uint16_t puerto = s->direcciones()[0].puerto;
  struct Caso {
    std::string pedido, esperado;
  };
  for (const Caso& k : std::vector<Caso>{
           {"GET http://public.test/x HTTP/1.1\r\nHost: internal.test\r\n\r\n", "HTTP/1.1 400 "},
           {"GET http://internal.test/x HTTP/1.1\r\nHost: public.test\r\n\r\n", "HTTP/1.1 400 "},
           {"GET http://public.test/x HTTP/1.1\r\nHost: PUBLIC.test:80\r\n\r\n", "HTTP/1.1 200 "},
           {"GET /x HTTP/1.1\r\nHost: public.test\r\n\r\n", "HTTP/1.1 200 "},
       }) {
    Cliente cl(puerto);
    cl.enviar(k.pedido);
    const std::string r = cl.respuesta();
    EXPECT_TRUE(r.starts_with(k.esperado)) << k.pedido << r;
  }
  // HTTP/2: :authority beside a host field that names another.
  const std::string h2 = correr("nghttp -v -H ':authority: public.test' -H 'host: internal.test' 'http://127.0.0.1:" +
                                std::to_string(puerto) + "/x' 2>&1");
  EXPECT_NE(h2.find(":status: 400"), std::string::npos) << h2;
  const auto cabezas = up.cabezas();
  ASSERT_EQ(cabezas.size(), 2u);
  for (const auto& cabeza : cabezas) {
    EXPECT_NE(cabeza.find("host: public.test"), std::string::npos) << cabeza;
    EXPECT_EQ(cabeza.find("internal"), std::string::npos) << cabeza;
  }
  // nginx behind it sees the walked host alone.
  Nginx nginx(t);
  auto n = servidor(nginx.tcp());
  Cliente cl(n->direcciones()[0].puerto);
  cl.enviar("GET http://public.test/eco HTTP/1.1\r\nHost: public.test:80\r\n\r\n");
  const std::string r = cl.respuesta();
  EXPECT_NE(r.find("GET /eco host=public.test cookie="), std::string::npos) << r;
  Cliente otro(n->direcciones()[0].puerto);
  otro.enviar("GET http://public.test/eco HTTP/1.1\r\nHost: internal.test\r\n\r\n");
  EXPECT_TRUE(otro.respuesta().starts_with("HTTP/1.1 400 "));
}

// A request the upstream may have acted on is never sent twice: a DELETE, or a POST with an
// empty body, that a pooled connection took and closed on gets the 502; a GET goes once more.
TEST(Proxy, NeverResendsWhatMayHaveBeenDone) {
  CarpetaTemporal t;
  std::atomic<int> cambios{0};
  Guion g([&](int fd, int n) {
    for (;;) {
      const std::string cabeza = leer_cabeza(fd);
      if (cabeza.empty()) return;
      if (!cabeza.starts_with("GET")) {
        ++cambios;
        return;  // acted on, then closed without a word
      }
      if (cabeza.starts_with("GET /cerrar") && n == 1) return;
      enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "", 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(curl(url(s, "/a")), "ok 200");
  EXPECT_TRUE(curl(url(s, "/b"), "-X DELETE").ends_with(" 502"));
  EXPECT_EQ(cambios.load(), 1);
  EXPECT_EQ(curl(url(s, "/c")), "ok 200");
  EXPECT_TRUE(curl(url(s, "/d"), "-X POST -H 'Content-Length: 0'").ends_with(" 502"));
  EXPECT_EQ(cambios.load(), 2);
  EXPECT_EQ(g.conexiones(), 2);
}

// The client's idle deadline waits while the upstream works: a POST whose body came in two
// writes gets the upstream's 504, not a closed connection.
TEST(Proxy, TheClientsIdleDeadlineWaitsForTheUpstream) {
  CarpetaTemporal t;
  Guion g([](int fd, int) {
    leer_cabeza(fd);
    timeval tope{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tope, sizeof tope);
    char b[256];
    while (::recv(fd, b, sizeof b, 0) > 0) {
    }
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "idle_timeout: 2");
  ASSERT_TRUE(s);
  Cliente c(s->direcciones()[0].puerto);
  c.enviar("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nabc");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  c.enviar("def");
  const std::string r = c.respuesta();
  EXPECT_TRUE(r.starts_with("HTTP/1.1 504 ")) << r;
}

// Trailer fields never go on; those that name a framing field do not cut the answer either, and
// the connection is kept for the next request.
TEST(Proxy, TrailersNamingFramingFieldsAreDropped) {
  CarpetaTemporal t;
  Guion g([](int fd, int) {
    for (;;) {
      if (leer_cabeza(fd).empty()) return;
      enviar(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: Content-Length\r\n\r\n"
                 "4\r\nhola\r\n0\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\nX-Otra: 1\r\n\r\n");
    }
  });
  auto s = keldo(proxy_a({g.destino()}), t / "a.log", "", 1);
  ASSERT_TRUE(s);
  for (int i = 0; i < 2; ++i) {
    const std::string r = correr("curl -s -i --raw --max-time 10 " + url(s, "/x"));
    EXPECT_TRUE(r.starts_with("HTTP/1.1 200 ")) << r;
    EXPECT_TRUE(r.ends_with("4\r\nhola\r\n0\r\n\r\n")) << r;
  }
  EXPECT_EQ(g.conexiones(), 1);
}
