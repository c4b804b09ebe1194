// The plain TCP stream under every connection.
#include "http/flujo.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>

namespace keldo_red::escucha {
namespace {

using asio::ip::tcp;

// A write that must wait for a full socket still sends its own bytes, though the list it was
// handed is gone (overwritten here) by the time the socket takes them.
TEST(FlujoTcp, AWriteThatWaitsSendsItsBytesThoughItsListIsGone) {
  asio::io_context io;
  tcp::acceptor escucha(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket par(io);
  par.connect(escucha.local_endpoint());
  FlujoTcp f(escucha.accept());

  // Fill the socket until it takes no more.
  f.socket().non_blocking(true);
  const std::string relleno(65536, 'r');
  std::size_t lleno = 0;
  for (ErrorAsio e; !e;) lleno += f.socket().write_some(asio::buffer(relleno), e);

  const std::string mensaje = "lo que debe llegar";
  auto lista = std::make_unique<Buferes>();
  lista->b[lista->n++] = asio::buffer(mensaje);
  bool hecho = false;
  f.escribir(*lista, [&](ErrorAsio e, std::size_t n) {
    EXPECT_FALSE(e) << e.message();
    EXPECT_EQ(n, mensaje.size());
    hecho = true;
  });
  std::memset(static_cast<void*>(lista.get()), 0x5a, sizeof(Buferes));
  lista.reset();

  // Drain the filling, so that the waiting write can go; then its bytes must follow.
  std::string recibido(lleno, '\0');
  asio::read(par, asio::buffer(recibido));
  for (int i = 0; i < 1000 && !hecho; ++i) io.run_one_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(hecho);
  std::string llegado(mensaje.size(), '\0');
  if (hecho) asio::read(par, asio::buffer(llegado));
  EXPECT_EQ(llegado, mensaje);
}

}  // namespace
}  // namespace keldo_red::escucha
