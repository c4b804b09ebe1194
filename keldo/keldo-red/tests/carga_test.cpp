// Many idle keep-alive connections held open while another client is still answered.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <iostream>

#include "servidor_prueba.hpp"

namespace {

using namespace prueba;

constexpr int kConexiones = 20000;

// Client and server ends of every connection live in this process.
bool subir_limite_de_archivos(rlim_t necesarios, std::string& motivo) {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_cur >= necesarios) return true;
  rlimit nuevo{std::max(necesarios, r.rlim_cur), std::max(necesarios, r.rlim_max)};
  if (::setrlimit(RLIMIT_NOFILE, &nuevo) == 0) return true;
  nuevo.rlim_max = r.rlim_max;
  nuevo.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &nuevo);
  motivo = "the file-descriptor limit is " + std::to_string(r.rlim_max) + " and cannot be raised to " +
           std::to_string(necesarios);
  return false;
}

// Opens `n` keep-alive connections, has each answered once, then checks that another client
// is answered and that none of the idle ones was closed.
void sostener(int n) {
  auto s = arrancar(configuracion([](auto& l) {
    l.max_conns_per_ip = 0;
    l.idle_timeout = 600;
    l.header_timeout = 600;
  }));
  ASSERT_TRUE(s);
  const uint16_t puerto = s->direcciones().at(0).puerto;

  std::vector<std::unique_ptr<Cliente>> clientes;
  clientes.reserve(n);
  for (int i = 0; i < n; ++i) {
    clientes.push_back(std::make_unique<Cliente>(puerto));
    ASSERT_TRUE(clientes.back()->conectado()) << "connection " << i;
  }
  for (auto& c : clientes) c->enviar("GET /hola HTTP/1.1\r\nHost: a\r\n\r\n");
  int respondidas = 0;
  for (auto& c : clientes) respondidas += c->respuesta().find("hola 1") != std::string::npos;
  EXPECT_EQ(respondidas, n);

  const auto otra = correr("curl -s --max-time 10 http://127.0.0.1:" + std::to_string(puerto) + "/hola");
  EXPECT_EQ(otra, "hola 1");

  std::vector<pollfd> fds;
  for (auto& c : clientes) fds.push_back({c->fd(), POLLIN, 0});
  EXPECT_EQ(::poll(fds.data(), fds.size(), 0), 0) << "some idle connection was closed or written to";
  clientes.clear();
  s->apagar();
}

TEST(Carga, TwentyThousandIdleKeepAliveConnectionsStayOpenWhileAnotherClientIsAnswered) {
  std::string motivo;
  if (!subir_limite_de_archivos(2 * kConexiones + 1000, motivo)) GTEST_SKIP() << motivo;
  sostener(kConexiones);
}

// The same at the scale the descriptor limit allows, so that a low limit still runs the check.
TEST(Carga, IdleKeepAliveConnectionsUpToTheDescriptorLimitStayOpen) {
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);
  const int n = static_cast<int>(std::min<rlim_t>(kConexiones, (r.rlim_cur - 500) / 2));
  if (n < 1000) GTEST_SKIP() << "the file-descriptor limit " << r.rlim_cur << " is too low";
  std::cout << "holding " << n << " idle connections\n";
  sostener(n);
}

}  // namespace
