// Many idle keep-alive connections held open while another client is still answered. The
// client ends live in a child process, so the server's process holds only the server ends and
// the descriptor limit of each process bounds one side alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstring>
#include <iostream>

#include "base/descriptor.hpp"
#include "servidor_prueba.hpp"

namespace {

using namespace prueba;

constexpr rlim_t kConexiones = 20000;
constexpr rlim_t kMargen = 200;  // descriptors each process keeps for everything else

// Raises the soft limit as far as the hard one allows (and the hard one too where permitted).
rlim_t subir_limite_de_archivos(rlim_t deseado) {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  rlimit nuevo{deseado, std::max(deseado, r.rlim_max)};
  if (r.rlim_cur < deseado && ::setrlimit(RLIMIT_NOFILE, &nuevo) != 0) {
    nuevo = {r.rlim_max, r.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &nuevo);
  }
  ::getrlimit(RLIMIT_NOFILE, &r);
  return r.rlim_cur;
}

bool escribir_int(int fd, int v) { return ::write(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v); }

bool leer_int(int fd, int& v) {
  size_t hecho = 0;
  auto* p = reinterpret_cast<char*>(&v);
  while (hecho < sizeof v) {
    const ssize_t n = ::read(fd, p + hecho, sizeof v - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hecho += static_cast<size_t>(n);
  }
  return true;
}

// The child: system calls only on memory set up before the fork, since the parent has threads.
// Reads the port, opens `fds.size()` connections, sends one request on each and reports how many
// were answered; after the parent's go-ahead, reports how many are readable (closed or written
// to) and ends.
[[noreturn]] void clientes(int de_padre, int a_padre, std::vector<int>& fds) {
  int puerto = 0;
  if (!leer_int(de_padre, puerto)) ::_exit(1);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  static constexpr char kPedido[] = "GET /hola HTTP/1.1\r\nHost: a\r\n\r\n";
  const timeval espera{120, 0};  // generous: a loaded machine may be slow, never a hang
  for (int& fd : fds) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      escribir_int(a_padre, -errno);
      ::_exit(1);
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    (void)!::send(fd, kPedido, sizeof kPedido - 1, MSG_NOSIGNAL);
  }
  int respondidas = 0;
  char b[1024];
  for (int fd : fds) {
    size_t visto = 0;
    for (;;) {
      const ssize_t n = ::recv(fd, b + visto, sizeof b - 1 - visto, 0);
      if (n <= 0) break;
      visto += static_cast<size_t>(n);
      b[visto] = '\0';
      if (std::strstr(b, "\r\n\r\nhola 1") != nullptr) {
        ++respondidas;
        break;
      }
      if (visto == sizeof b - 1) break;
    }
  }
  escribir_int(a_padre, respondidas);
  int seguir = 0;
  leer_int(de_padre, seguir);
  int legibles = 0;
  for (int fd : fds) {
    pollfd p{fd, POLLIN, 0};
    legibles += ::poll(&p, 1, 0) != 0;
  }
  escribir_int(a_padre, legibles);
  ::_exit(0);
}

// Holds as many idle connections as the descriptor limit allows, up to 20,000: each is answered
// once, then another client is answered and none of the idle ones is closed or written to.
TEST(Carga, IdleKeepAliveConnectionsStayOpenWhileAnotherClientIsAnswered) {
  const rlim_t limite = subir_limite_de_archivos(kConexiones + kMargen);
  if (limite < 2 * kMargen) GTEST_SKIP() << "the file-descriptor limit " << limite << " is too low";
  const size_t n = std::min(kConexiones, limite - kMargen);
  std::cout << "holding " << n << " idle connections (descriptor limit " << limite << ")" << std::endl;

  // Forked before the server starts, so that fewer threads exist at the fork.
  int hacia_hijo[2], hacia_padre[2];
  ASSERT_EQ(::pipe2(hacia_hijo, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hacia_padre, O_CLOEXEC), 0);
  std::vector<int> fds(n, -1);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    ::close(hacia_hijo[1]);
    ::close(hacia_padre[0]);
    clientes(hacia_hijo[0], hacia_padre[1], fds);
  }
  struct Esperar {
    pid_t pid;
    ~Esperar() {
      int estado = 0;
      ::waitpid(pid, &estado, 0);
    }
  } esperar{hijo};  // after the pipes close, which ends a child still waiting on them
  ::close(hacia_hijo[0]);
  ::close(hacia_padre[1]);
  base::Descriptor al_hijo(hacia_hijo[1]), del_hijo(hacia_padre[0]);

  auto s = arrancar(configuracion([](auto& l) {
    l.max_conns_per_ip = 0;
    l.idle_timeout = 600;
    l.header_timeout = 600;
  }));
  ASSERT_TRUE(s);
  const uint16_t puerto = s->direcciones().at(0).puerto;
  ASSERT_TRUE(escribir_int(al_hijo.get(), puerto));

  int respondidas = 0;
  ASSERT_TRUE(leer_int(del_hijo.get(), respondidas));
  ASSERT_GE(respondidas, 0) << std::strerror(-respondidas);
  EXPECT_EQ(static_cast<size_t>(respondidas), n);

  const auto otra = correr("curl -s --max-time 60 http://127.0.0.1:" + std::to_string(puerto) + "/hola");
  EXPECT_EQ(otra, "hola 1");

  ASSERT_TRUE(escribir_int(al_hijo.get(), 1));
  int legibles = -1;
  ASSERT_TRUE(leer_int(del_hijo.get(), legibles));
  EXPECT_EQ(legibles, 0) << "some idle connection was closed or written to";
  s->apagar();
}

}  // namespace
