// Each event loop's own OpenSSL library context: threads get contexts of their own, a
// certificate's server context is made again in each, and a session begun on one thread's
// context resumes on another's.
#include "tls/biblioteca.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <thread>
#include <utility>

#include "base/bytes.hpp"
#include "keldo_red/tls.hpp"
#include "tls/clave.hpp"
#include "tls/pares_prueba.hpp"

namespace {

using namespace keldo_red;
using tls::biblioteca_de_hilo;

template <class F>
auto en_otro_hilo(F f) {
  decltype(f()) r;
  std::thread([&] { r = f(); }).join();
  return r;
}

TEST(BibliotecaDeHilo, EachThreadHasItsOwnAndAnEndedThreadsSlotIsTakenAgain) {
  const auto aqui = biblioteca_de_hilo();
  ASSERT_TRUE(aqui);
  EXPECT_EQ(biblioteca_de_hilo()->ctx, aqui->ctx);
  const auto uno = en_otro_hilo([] { return biblioteca_de_hilo(); });
  ASSERT_TRUE(uno);
  EXPECT_NE(uno->ctx, aqui->ctx);
  EXPECT_NE(uno->hueco, aqui->hueco);
  // The first thread has ended: the next one gets its slot and context, not a new one.
  const auto otro = en_otro_hilo([] { return biblioteca_de_hilo(); });
  ASSERT_TRUE(otro);
  EXPECT_EQ(otro->hueco, uno->hueco);
  EXPECT_EQ(otro->ctx, uno->ctx);
}

struct Apreton {
  bool hecho = false, reanudado = false;
  bool hoja_servida = false;
  SSL_SESSION* sesion = nullptr;  // the client's, with the ticket it was given
};

// One handshake in memory between `servidor` and a client that offers `ofrecida` (may be null).
Apreton dar_la_mano(SSL_CTX* servidor, SSL_SESSION* ofrecida, X509* hoja) {
  SSL_CTX* cliente_ctx = SSL_CTX_new(TLS_client_method());
  SSL* s = SSL_new(servidor);
  SSL* c = SSL_new(cliente_ctx);
  BIO *bs = nullptr, *bc = nullptr;
  BIO_new_bio_pair(&bs, 0, &bc, 0);
  SSL_set_bio(s, bs, bs);
  SSL_set_bio(c, bc, bc);
  SSL_set_accept_state(s);
  SSL_set_connect_state(c);
  SSL_set_tlsext_host_name(c, "a.test");
  if (ofrecida) SSL_set_session(c, ofrecida);
  Apreton r;
  for (int i = 0; i < 10 && !r.hecho; ++i) {
    const int rc = SSL_do_handshake(c), rs = SSL_do_handshake(s);
    r.hecho = rc == 1 && rs == 1;
  }
  // A TLS 1.3 ticket reaches the client with the first record it reads.
  char b[1];
  SSL_write(s, "x", 1);
  SSL_read(c, b, 1);
  r.reanudado = SSL_session_reused(c) == 1;
  r.hoja_servida = X509_cmp(SSL_get0_peer_certificate(c), hoja) == 0;
  r.sesion = SSL_get1_session(c);
  // Closed cleanly: a connection freed without it marks its session as not to be resumed.
  SSL_shutdown(c);
  SSL_shutdown(s);
  SSL_free(s);
  SSL_free(c);
  SSL_CTX_free(cliente_ctx);
  return r;
}

TEST(ClaveCertificada, EachThreadServesFromItsOwnContextAndSessionsResumeOnAnyOther) {
  const auto pem = prueba::autofirmado("a.test");
  auto par = tls::leer_pem(base::VistaBytes(reinterpret_cast<const uint8_t*>(pem.cert.data()), pem.cert.size()),
                           base::VistaBytes(reinterpret_cast<const uint8_t*>(pem.clave.data()), pem.clave.size()));
  ASSERT_TRUE(par) << par.error();
  const tls::ClaveCertificada& clave = *par->clave;

  const auto ver = [&] { return clave.contexto_tcp_de_hilo(); };
  SSL_CTX* const aqui = ver();
  EXPECT_EQ(ver(), aqui) << "made once per thread";
  // Two threads alive at once besides this one, so that each holds a slot of its own.
  const auto [a, b] = en_otro_hilo([&] {
    SSL_CTX* x = ver();
    return std::make_pair(x, en_otro_hilo(ver));
  });
  for (SSL_CTX* c : {a, b, aqui}) {
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, clave.contexto_tcp());
    // A copy of the key for each, made in the thread's own library context.
    EXPECT_NE(SSL_CTX_get0_privatekey(c), clave.clave);
  }
  EXPECT_NE(a, b);
  EXPECT_NE(a, aqui);
  EXPECT_NE(b, aqui);
  EXPECT_NE(SSL_CTX_get0_privatekey(a), SSL_CTX_get0_privatekey(b));

  const Apreton primero = dar_la_mano(aqui, nullptr, clave.hoja);
  ASSERT_TRUE(primero.hecho);
  EXPECT_TRUE(primero.hoja_servida);
  EXPECT_FALSE(primero.reanudado);
  ASSERT_NE(primero.sesion, nullptr);
  for (SSL_CTX* otro : {a, b, clave.contexto_tcp()}) {
    const Apreton luego = dar_la_mano(otro, primero.sesion, clave.hoja);
    EXPECT_TRUE(luego.hecho);
    EXPECT_TRUE(luego.reanudado) << "the ticket opens on every context of the key: "
                                 << (otro == a   ? "a"
                                     : otro == b ? "b"
                                                 : "the shared one");
    SSL_SESSION_free(luego.sesion);
  }
  SSL_SESSION_free(primero.sesion);
}

}  // namespace
