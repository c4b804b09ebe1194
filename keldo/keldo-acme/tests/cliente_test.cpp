// The client against a scripted python3 authority on loopback (fixtures/autoridad.py): the success path
// with the authority checking every signature, and each error text of the order flow.
#include "keldo_acme/cliente.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/descriptor.hpp"
#include "base/prueba.hpp"
#include "keldo_acme/http.hpp"
#include "par_prueba.hpp"

namespace keldo_acme::cliente {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One authority for the whole suite; each case picks its mode through its directory URL.
class Autoridad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    carpeta_ = new base::prueba::CarpetaTemporal();
    // Debian's python3 with python3-cryptography, as scripts/install-deps installs them.
    par_ =
        new prueba::Par({"/usr/bin/python3", std::string(FIXTURES_DIR) + "/autoridad.py", carpeta_->ruta().string()});
    // The authority's first line gives its port. "puerto " is seven characters, so from "puerto
    // 41234" substr(7) leaves "41234".
    auto l = par_->linea();
    ASSERT_TRUE(l && l->starts_with("puerto ")) << l.value_or("(nada)");
    base_ = "https://127.0.0.1:" + l->substr(7);
  }
  static void TearDownTestSuite() {
    // The process is killed and reaped before the folder it was given is let go.
    delete par_;
    delete carpeta_;
  }
  // Each case gets its own HTTP client and certificate store; only the authority process is
  // shared. The root is read from the authority's folder, since its certificate is not one the
  // system would trust.
  void SetUp() override {
    auto raiz = base::leer_archivo(*carpeta_ / "raiz.pem");
    ASSERT_TRUE(raiz);
    auto h = http(*raiz, Limites{1000ms, 3000ms, 1 << 20});
    ASSERT_TRUE(h);
    http_ = *h;
    auto cs = keldo_red::tls::Certificados::abrir(tls_.ruta());
    ASSERT_TRUE(cs);
    certificados_ = *cs;
  }
  // A client with a new account for the authority in `modo`.
  base::Resultado<Cliente, std::string> conectar(const std::string& modo) {
    pedidos();  // what earlier cases left unread
    auto c = Cliente::conectar(std::move(jws::Cuenta::nueva()).valor(), http_, base_ + "/" + modo + "/directorio");
    // Kept tiny for every case because "pendiente" goes through sixty polls before the client
    // gives up.
    if (c) c->pausa(1ms);
    return c;
  }
  // The requests the authority saw since the last call, one "METHOD PATH jwk|kid|-" each.
  std::vector<std::string> pedidos() {
    // Thirty milliseconds without a line end the list, so while the authority runs each call costs
    // at least that wait.
    std::vector<std::string> v;
    while (auto l = par_->linea(30ms)) v.push_back(*l);  // each is printed before its reply is sent
    return v;
  }
  // No answer or challenge certificate is left behind, whatever `obtener` ended with.
  void nada_queda() {
    EXPECT_FALSE(fichas_.buscar("ficha-http"));
    // With true, elegir answers for acme-tls/1 only. The result must be null even after a
    // successful order, when an ordinary certificate for the same name is installed.
    EXPECT_EQ(certificados_->elegir("uno.example.com", true), nullptr);
  }

  // Static because the suite hooks that fill and free them are static; they hold the same
  // authority from the first case to the last.
  static inline base::prueba::CarpetaTemporal* carpeta_ = nullptr;
  static inline prueba::Par* par_ = nullptr;
  static inline std::string base_;
  base::prueba::CarpetaTemporal tls_;
  std::shared_ptr<Http> http_;
  std::shared_ptr<keldo_red::tls::Certificados> certificados_;
  keldo_red::estado::FichasAcme fichas_;
};

TEST_F(Autoridad, OrdersAndInstallsWithEitherChallenge) {
  for (Desafio d : {Desafio::Http01, Desafio::TlsAlpn01}) {
    auto c = conectar("normal");
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->cuenta("yo@example.com"));
    auto r = c->obtener({"uno.example.com"}, d, fichas_, *certificados_);
    ASSERT_TRUE(r) << r.error();
    nada_queda();
    EXPECT_TRUE(certificados_->vence("uno.example.com"));
    const std::string desafio = d == Desafio::Http01 ? "http" : "alpn";
    // Only the account request is signed with the jwk, because the account URL that serves as kid
    // comes from its reply. A single HEAD covers the whole order, so the later nonces have to come
    // from the replies. The second /autorizacion/1 is the look after the challenge was accepted,
    // and the two /pedido/1 wait for the order once it is finalised.
    EXPECT_EQ(pedidos(),
              (std::vector<std::string>{"GET /directorio -", "HEAD /nonce -", "POST /cuenta jwk", "POST /pedido kid",
                                        "POST /autorizacion/1 kid", "POST /desafio/" + desafio + " kid",
                                        "POST /autorizacion/1 kid", "POST /finalizar kid", "POST /pedido/1 kid",
                                        "POST /pedido/1 kid", "POST /certificado kid"}));
    auto listado = certificados_->listado();
    // Exactly one entry: the challenge certificate of the TLS-ALPN round must not be listed beside
    // the issued one.
    ASSERT_EQ(listado.size(), 1u);
    EXPECT_EQ(listado[0].origen, "acme");
    // The next round works on a store in another folder, so this round's certificate cannot
    // satisfy its checks.
    certificados_ = *keldo_red::tls::Certificados::abrir(tls_ / std::string(tipo(d)));
  }
}

TEST_F(Autoridad, AnAlreadyValidAuthorizationCostsOneRequest) {
  auto c = conectar("ya-valida");
  ASSERT_TRUE(c && c->cuenta(std::nullopt));
  ASSERT_TRUE(c->obtener({"uno.example.com"}, Desafio::Http01, fichas_, *certificados_));
  auto v = pedidos();
  // One look finds the authorization valid, and the client goes on without answering any challenge
  // or polling again.
  EXPECT_EQ(std::count(v.begin(), v.end(), "POST /autorizacion/1 kid"), 1);
  EXPECT_EQ(std::count_if(v.begin(), v.end(), [](auto& p) { return p.starts_with("POST /desafio"); }), 0);
}

// Each mode breaks one step, and the calls are chained so that the first failure supplies the
// text. If no step fails, `error` stays empty, matches no expected start, and the case fails. Only
// the start is compared, since what follows "directorio ilegible: " is detail the test does not
// fix.
TEST_F(Autoridad, DirectoryErrors) {
  struct Caso {
    std::string modo, paso, error;
  };
  for (const Caso& caso : std::vector<Caso>{
           {"dir-503", "conectar", "directorio: 503 Service Unavailable: en mantenimiento"},
           {"dir-404", "conectar", "directorio: 404 Not Found: {\"type\": \"urn:x\"}"},
           {"dir-texto", "conectar", "directorio ilegible: "},
           {"sin-newNonce", "cuenta", "el directorio no trae newNonce"},
           {"sin-newAccount", "cuenta", "el directorio no trae newAccount"},
           {"sin-newOrder", "obtener", "el directorio no trae newOrder"},
           {"sin-nonce", "cuenta", "newNonce sin Replay-Nonce"},
           {"cuenta-sin-location", "cuenta", "newAccount sin Location"},
       }) {
    auto c = conectar(caso.modo);
    std::string error;
    if (!c) {
      error = c.error();
    } else if (auto r = c->cuenta(std::nullopt); !r) {
      error = r.error();
      // Without an account URL nothing can be ordered.
      auto o = c->obtener({"uno.example.com"}, Desafio::Http01, fichas_, *certificados_);
      EXPECT_EQ(o.error(), "sin cuenta: llamá a cuenta() primero");
    } else if (auto o = c->obtener({"uno.example.com"}, Desafio::Http01, fichas_, *certificados_); !o) {
      error = o.error();
    }
    EXPECT_TRUE(error.starts_with(caso.error)) << caso.modo << ": " << error;
  }
}

TEST_F(Autoridad, BadNonceIsRetriedOnce) {
  auto c = conectar("badnonce-1");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->cuenta(std::nullopt));
  // The retry takes the nonce of the rejecting reply: one HEAD in all.
  EXPECT_EQ(pedidos(),
            (std::vector<std::string>{"GET /directorio -", "HEAD /nonce -", "POST /cuenta jwk", "POST /cuenta jwk"}));
  // Here the retry is rejected as well. The second badNonce is final and reaches the caller as an
  // ordinary 400 with the authority's reply in it.
  auto d = conectar("badnonce-2");
  ASSERT_TRUE(d);
  auto r = d->cuenta(std::nullopt);
  ASSERT_FALSE(r);
  // Searched for inside the text, because the URL before the path holds a port that changes from
  // run to run.
  EXPECT_TRUE(r.error().find("/cuenta: 400 {") != std::string::npos) << r.error();
  EXPECT_TRUE(r.error().find("badNonce") != std::string::npos) << r.error();
}

// The order fails after the challenge was accepted, before one could be chosen, or by running out
// of polls. In each case the client has to withdraw whatever it had placed before it returns.
TEST_F(Autoridad, OrderErrorsLeaveNothingBehind) {
  struct Caso {
    std::string modo;
    Desafio desafio;
    std::string error;
  };
  for (const Caso& caso : std::vector<Caso>{
           {"invalida-error", Desafio::Http01,
            "estado invalid: {\"detail\":\"no\",\"type\":\"urn:ietf:params:acme:error:unauthorized\"}"},
           {"invalida-desafio", Desafio::TlsAlpn01, "estado invalid: {\"detail\":\"del desafío\"}"},
           {"invalida", Desafio::Http01, "estado invalid: null"},
           {"sin-alpn", Desafio::TlsAlpn01, "uno.example.com: el servidor no ofrece tls-alpn-01"},
           {"pendiente", Desafio::TlsAlpn01, "/autorizacion/1: sin respuesta después de 60 consultas"},
       }) {
    auto c = conectar(caso.modo);
    ASSERT_TRUE(c && c->cuenta(std::nullopt)) << caso.modo;
    auto r = c->obtener({"uno.example.com"}, caso.desafio, fichas_, *certificados_);
    ASSERT_FALSE(r) << caso.modo;
    // Only the end is compared, so a URL with its changing port may come first. An authorization
    // that carries no error object ends in "null".
    EXPECT_TRUE(r.error().ends_with(caso.error)) << caso.modo << ": " << r.error();
    nada_queda();
    // Separate from the check above: that one covers the challenge certificate, this one an
    // ordinary certificate for the name.
    EXPECT_FALSE(certificados_->tiene("uno.example.com"));
    if (caso.modo == "pendiente") {
      auto v = pedidos();
      EXPECT_EQ(std::count(v.begin(), v.end(), "POST /autorizacion/1 kid"), 61);  // the first look, then 60 polls
    }
  }
}

TEST_F(Autoridad, AnOversizedReplyIsRefused) {
  auto raiz = base::leer_archivo(*carpeta_ / "raiz.pem");
  ASSERT_TRUE(raiz);
  // The authority and mode are the ones that succeed elsewhere, so the 64-byte limit is the only
  // thing that can make this fail. It already fails on the directory, before any account request.
  auto pequeno = http(*raiz, Limites{1000ms, 3000ms, 64});  // the directory is longer
  ASSERT_TRUE(pequeno);
  const std::string url = base_ + "/normal/directorio";
  auto c = Cliente::conectar(std::move(jws::Cuenta::nueva()).valor(), *pequeno, url);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "directorio " + url + ": respuesta de más de 64 bytes");
}

TEST(Http, ASilentServerIsCutAtTheLimit) {
  base::Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port is left at zero, so the kernel picks a free one at bind; getsockname then reads it
  // back into the same struct.
  sockaddr_in d{};
  d.sin_family = AF_INET;
  d.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof d;
  ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&d), sizeof d), 0);
  ASSERT_EQ(::listen(s.get(), 4), 0);  // the kernel completes the handshake; nobody ever answers
  ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&d), &largo);
  auto h = http(std::nullopt, Limites{300ms, 500ms, 1 << 20});
  ASSERT_TRUE(h);
  auto c = jws::Cuenta::nueva();
  // sin_port is in network byte order and has to be swapped before it is printed in the URL.
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(d.sin_port)) + "/dir";
  const auto antes = std::chrono::steady_clock::now();
  auto r = Cliente::conectar(std::move(c).valor(), *h, url);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("directorio " + url + ": ")) << r.error();
  // Five seconds is far above the 500 ms limit, so a slow machine still passes while a request
  // that hangs does not.
  EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
}

TEST(Http, OnlyHttpsAndARootThatParses) {
  auto h = http(std::nullopt);
  ASSERT_TRUE(h);
  // This path exists on any usual Linux system, so the refusal comes from the scheme and not from
  // a missing file.
  auto r = Cliente::conectar(std::move(jws::Cuenta::nueva()).valor(), *h, "file:///etc/passwd");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("directorio file:///etc/passwd: ")) << r.error();
  // Two bytes that are no certificate make http() itself fail, rather than the first request made
  // with it.
  EXPECT_FALSE(http(base::Bytes{'n', 'o'}));
}

TEST(CertificadoAlpn, CarriesTheCriticalAcmeIdentifier) {
  // The second argument has the form Cuenta::autorizacion gives: the token, a dot and the account
  // key's thumbprint.
  auto c = certificado_alpn("uno.example.com", "ficha.huella");
  ASSERT_TRUE(c) << c.error();
  // Checked through the serving side: it is chosen for acme-tls/1 only once placed.
  base::prueba::CarpetaTemporal t;
  auto cs = keldo_red::tls::Certificados::abrir(t / "tls");
  ASSERT_TRUE(cs);
  (*cs)->poner_desafio("uno.example.com", *c);
  // What comes back must be the very certificate that was placed, not merely some certificate for
  // the name.
  EXPECT_EQ((*cs)->elegir("uno.example.com", true), *c);
}

}  // namespace
}  // namespace keldo_acme::cliente
