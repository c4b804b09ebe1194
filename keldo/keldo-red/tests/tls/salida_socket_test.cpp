// The TLS stream's socket writer: held bytes wait and then lead whatever is written next, a
// full socket takes nothing of a write before all held bytes have gone, and nothing is lost or
// reordered through partial sends.
#include "tls/salida_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using keldo_red::tls::SalidaSocket;
using Vaciado = SalidaSocket::Vaciado;

struct Par {
  int escritor = -1, lector = -1;
  Par() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    escritor = fds[0];
    lector = fds[1];
    ::fcntl(escritor, F_SETFL, O_NONBLOCK);
    ::fcntl(lector, F_SETFL, O_NONBLOCK);
    const int poco = 4096;
    ::setsockopt(escritor, SOL_SOCKET, SO_SNDBUF, &poco, sizeof poco);
  }
  ~Par() {
    ::close(escritor);
    ::close(lector);
  }
  std::string leer_todo() {
    std::string r;
    char b[65536];
    for (ssize_t n; (n = ::read(lector, b, sizeof b)) > 0;) r.append(b, static_cast<size_t>(n));
    return r;
  }
};

// Writes `datos` whole through the BIO as OpenSSL would: the same bytes again after a retry,
// reading the other side out whenever the socket is full.
void escribir_todo(BIO* b, const std::string& datos, Par& par, std::string& leido) {
  for (size_t hecho = 0; hecho < datos.size();) {
    size_t n = 0;
    if (BIO_write_ex(b, datos.data() + hecho, datos.size() - hecho, &n) == 1) {
      hecho += n;
      continue;
    }
    ASSERT_TRUE(BIO_should_retry(b));
    leido += par.leer_todo();
  }
}

// A writer over one end of a socket pair with a small send buffer, and its BIO.
class SalidaSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(par.escritor, 0);
    ASSERT_NE(b, nullptr);
  }
  void TearDown() override { BIO_free(b); }

  Par par;
  SalidaSocket salida{par.escritor};
  BIO* b = salida.bio();
};

TEST_F(SalidaSocketTest, HeldBytesWaitAndLeadTheNextWriteInOneSend) {
  salida.retener(true);
  size_t n = 0;
  ASSERT_EQ(BIO_write_ex(b, "hello, ", 7, &n), 1);
  ASSERT_EQ(BIO_write_ex(b, "ticket; ", 8, &n), 1);
  EXPECT_EQ(BIO_flush(b), 1);  // the library's flush leaves them held
  EXPECT_TRUE(salida.retiene());
  EXPECT_EQ(BIO_wpending(b), 15);
  EXPECT_EQ(par.leer_todo(), "");
  salida.retener(false);
  ASSERT_EQ(BIO_write_ex(b, "answer", 6, &n), 1);
  EXPECT_EQ(n, 6u);
  EXPECT_FALSE(salida.retiene());
  EXPECT_EQ(par.leer_todo(), "hello, ticket; answer");
  EXPECT_EQ(salida.vaciar(), Vaciado::hecho);
}

TEST_F(SalidaSocketTest, AFullSocketKeepsOrderThroughPartialSends) {
  std::string esperado, leido;
  for (int i = 0; esperado.size() < 300000; ++i) esperado += std::to_string(i) + ",";
  const std::string retenido = esperado.substr(0, 40000), resto = esperado.substr(40000);

  salida.retener(true);
  size_t n = 0;
  ASSERT_EQ(BIO_write_ex(b, retenido.data(), retenido.size(), &n), 1);
  salida.retener(false);
  // The socket takes only part of the held bytes: the rest waits for writability.
  ASSERT_EQ(salida.vaciar(), Vaciado::esperar);
  EXPECT_TRUE(salida.retiene());
  // A write meanwhile takes nothing until they have all gone.
  EXPECT_EQ(BIO_write_ex(b, resto.data(), resto.size(), &n), 0);
  EXPECT_TRUE(BIO_should_retry(b));
  escribir_todo(b, resto, par, leido);
  EXPECT_FALSE(salida.retiene());
  leido += par.leer_todo();
  EXPECT_EQ(leido, esperado);
}

TEST_F(SalidaSocketTest, AClosedPeerFailsTheSendWithItsError) {
  salida.retener(true);
  size_t n = 0;
  ASSERT_EQ(BIO_write_ex(b, "alert", 5, &n), 1);
  ::close(par.lector);
  par.lector = -1;
  EXPECT_EQ(salida.vaciar(), Vaciado::fallo);
  EXPECT_EQ(errno, EPIPE);
  salida.retener(false);
  EXPECT_EQ(BIO_write_ex(b, "more", 4, &n), 0);
  EXPECT_FALSE(BIO_should_retry(b));
}

}  // namespace
