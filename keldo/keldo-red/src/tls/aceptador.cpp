// TLS over TCP: the OpenSSL settings shared by a listener's connections, the acceptor that
// fingerprints and hands shakes each connection, and the TLS stream it gives to HTTP.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "base/utf8.hpp"
#include "clave.hpp"
#include "flujo_tls.hpp"
#include "http/flujo.hpp"
#include "ja4/rebobinado.hpp"
#include "keldo_red/ja4.hpp"

namespace keldo_red::tls {

namespace asio = boost::asio;
using escucha::ErrorAsio;

struct ConfigTcp {
  SSL_CTX* ctx = nullptr;
  Resolvedor resolvedor;
  explicit ConfigTcp(std::shared_ptr<const Certificados> c) : resolvedor(std::move(c)) {}
  ~ConfigTcp() { SSL_CTX_free(ctx); }
};

namespace {

constexpr std::string_view kAcme = "acme-tls/1";

// Server preference: h2, then http/1.1, then the TLS-ALPN-01 validation protocol.
constexpr unsigned char kAlpn[] =
    "\x02h2\x08http/1.1\x0a"
    "acme-tls/1";

class Leer {
 public:
  Leer(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  bool trozo(size_t largo_bytes, const unsigned char*& d, size_t& n) {
    if (n_ < largo_bytes) return false;
    n = largo_bytes == 1 ? p_[0] : size_t{p_[0]} << 8 | p_[1];
    if (n_ - largo_bytes < n) return false;
    d = p_ + largo_bytes;
    p_ += largo_bytes + n;
    n_ -= largo_bytes + n;
    return true;
  }
  size_t resto() const { return n_; }
  bool byte(unsigned char& b) {
    if (n_ == 0) return false;
    b = *p_++;
    --n_;
    return true;
  }

 private:
  const unsigned char* p_;
  size_t n_;
};

// The host name of a server_name extension's body.
std::optional<std::string_view> sni_de(std::span<const unsigned char> datos) {
  Leer ext(datos.data(), datos.size());
  const unsigned char* lista = nullptr;
  size_t largo = 0;
  if (!ext.trozo(2, lista, largo)) return std::nullopt;
  Leer l(lista, largo);
  unsigned char tipo = 0;
  const unsigned char* nombre = nullptr;
  while (l.byte(tipo) && l.trozo(2, nombre, largo))
    if (tipo == TLSEXT_NAMETYPE_host_name) return std::string_view(reinterpret_cast<const char*>(nombre), largo);
  return std::nullopt;
}

// Whether an ALPN extension's body offers the TLS-ALPN-01 validation protocol.
bool ofrece_acme(std::span<const unsigned char> datos) {
  Leer ext(datos.data(), datos.size());
  const unsigned char* lista = nullptr;
  size_t largo = 0;
  if (!ext.trozo(2, lista, largo)) return false;
  Leer l(lista, largo);
  const unsigned char* nombre = nullptr;
  while (l.trozo(1, nombre, largo))
    if (std::string_view(reinterpret_cast<const char*>(nombre), largo) == kAcme) return true;
  return false;
}

// The certificate's key for a hello whose extensions `extension(tipo)` gives; null when no
// certificate serves it.
template <class Extension>
Clave elegir_clave(const ConfigTcp& config, Extension&& extension) {
  const auto nombre = extension(TLSEXT_TYPE_server_name);
  if (!nombre) return nullptr;
  const auto alpn = extension(TLSEXT_TYPE_application_layer_protocol_negotiation);
  return config.resolvedor.resolver(sni_de(*nombre), alpn && ofrece_acme(*alpn));
}

// For a connection begun on the listener's context: the certificate is chosen before OpenSSL
// looks at anything else of the hello.
int al_saludar(SSL* s, int* alerta, void* arg) {
  const auto* config = static_cast<const ConfigTcp*>(arg);
  const Clave clave = elegir_clave(*config, [s](unsigned tipo) -> std::optional<std::span<const unsigned char>> {
    const unsigned char* p = nullptr;
    size_t n = 0;
    if (!SSL_client_hello_get0_ext(s, tipo, &p, &n)) return std::nullopt;
    return std::span<const unsigned char>(p, n);
  });
  if (!clave) {
    *alerta = SSL_AD_UNRECOGNIZED_NAME;
    return SSL_CLIENT_HELLO_ERROR;
  }
  SSL_CTX* propio = clave->contexto_tcp();
  if (!propio || SSL_set_SSL_CTX(s, propio) != propio) {
    ERR_clear_error();
    *alerta = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

int elegir_alpn(SSL*, const unsigned char** salida, unsigned char* largo, const unsigned char* cliente, unsigned int n,
                void*) {
  unsigned char* elegido = nullptr;
  if (SSL_select_next_proto(&elegido, largo, kAlpn, sizeof kAlpn - 1, cliente, n) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *salida = elegido;
  return SSL_TLSEXT_ERR_OK;
}

#ifdef SSL_OP_ENABLE_KTLS
// Whether the kernel offers TLS on TCP sockets, asked at every context made so that a module
// loaded later counts from the next reload. Only "no such upper layer" (the kernel found none,
// and could load none) answers no; an unconnected socket is otherwise refused for its state.
bool kernel_cifra_tls() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool hay = ::setsockopt(fd, SOL_TCP, TCP_ULP, "tls", 3) == 0 || errno != ENOENT;
  ::close(fd);
  return hay;
}
#endif

// The settings of every TCP context: the listener's, which chooses the certificate, and each
// certificate's own, which a handshake switches to (its ALPN choice and certificate come from it).
SSL_CTX* contexto_servidor(OSSL_LIB_CTX* biblioteca = nullptr) {
  SSL_CTX* ctx = SSL_CTX_new_ex(biblioteca, nullptr, TLS_server_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2 keeps to forward-secret AEAD suites: the CBC ones invite padding-oracle attacks.
  SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20");
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  // The stream gives a write it resumes from wherever its bytes are now (a list joined again).
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A record's header and body, and often the next records, in one read of the socket.
  SSL_CTX_set_read_ahead(ctx, 1);
#ifdef SSL_OP_ENABLE_KTLS
  // The kernel takes the record layer where it can; the stream falls back by itself where not.
  // Asked only of a kernel that has it: the library would otherwise try two socket options that
  // fail in every handshake.
  if (kernel_cifra_tls()) SSL_CTX_set_options(ctx, SSL_OP_ENABLE_KTLS);
#endif
  // Sessions resume by tickets, which carry the session themselves; a store of our own would
  // only add a shared lock and periodic sweeps to every handshake.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  // One ticket per full handshake (the library's default is two): an HTTP client resumes one
  // connection at a time, and each ticket costs an encryption and a session serialized.
  SSL_CTX_set_num_tickets(ctx, 1);
  SSL_CTX_set_alpn_select_cb(ctx, elegir_alpn, nullptr);
  return ctx;
}

// The only accept failure that is not the TLS library's or the socket's own.
class ErrorAcme : public std::error_category {
 public:
  const char* name() const noexcept override { return "keldo-tls"; }
  std::string message(int) const override { return "acme-tls/1: desafío contestado"; }
};
const ErrorAcme kErrorAcme;

// Ends the read-ahead and handshake of a connection that has not finished them in time: the
// listener gives up waiting then, and nothing else would close the socket of a silent client.
class Plazo {
 public:
  Plazo(escucha::Flujo& tcp, std::chrono::seconds limite)
      : reloj_(tcp.get_executor()), flujo_(std::make_shared<escucha::Flujo*>(&tcp)) {
    reloj_.expires_after(limite);
    reloj_.async_wait([flujo = flujo_](ErrorAsio e) {
      if (!e && *flujo) (*flujo)->cerrar();
    });
  }
  // The stream that holds the socket from now on.
  void vigilar(escucha::Flujo& flujo) { *flujo_ = &flujo; }
  // The stream may be gone after this; the timer runs on the connection's own loop, so it
  // never fires between the end of the handshake and this.
  ~Plazo() {
    *flujo_ = nullptr;
    reloj_.cancel();
  }

 private:
  asio::steady_timer reloj_;
  std::shared_ptr<escucha::Flujo*> flujo_;
};

// A connection made on the context of the certificate that the hello read ahead asks for, so
// that the handshake needs no switch of contexts (a switch copies the connection's certificate
// settings anew and trades references at every handshake). On the listener's own, whose hello
// callback then chooses or refuses, when the first record does not hold the whole hello or no
// certificate serves it. Null when OpenSSL cannot make it.
SSL* conexion_para(const ConfigTcp& config, std::span<const uint8_t> hola) {
  const Clave clave = hola.empty() ? nullptr : elegir_clave(config, [hola](unsigned tipo) {
    return ja4::extension(hola, tipo);
  });
  // The key may be replaced meanwhile: it keeps its context alive until the connection holds it.
  SSL_CTX* propio = clave ? clave->contexto_tcp_de_hilo() : nullptr;
  return SSL_new(propio ? propio : config.ctx);
}

using Apreton = base::Resultado<escucha::Aceptado, std::error_code>;

asio::awaitable<Apreton> dar_la_mano(std::unique_ptr<escucha::Io> io, std::shared_ptr<const ConfigTcp> config,
                                     std::chrono::seconds limite) {
  std::unique_ptr<escucha::FlujoTcp> tcp(dynamic_cast<escucha::FlujoTcp*>(io.get()));
  if (!tcp) co_return base::fallo(std::make_error_code(std::errc::invalid_argument));
  io.release();
  Plazo plazo(*tcp, limite);
  auto hola = co_await ja4::leer_hola(*tcp);
  if (!hola) co_return base::fallo(std::error_code(hola.error()));
  SSL* ssl = conexion_para(*config, hola->mensaje());
  if (!ssl) {
    ERR_clear_error();
    co_return base::fallo(std::make_error_code(std::errc::not_enough_memory));
  }
  auto flujo = std::make_unique<FlujoTls>(ja4::Rebobinado{std::move(tcp), std::move(hola->leido), hola->agotado}, ssl, config);
  plazo.vigilar(*flujo);
  ErrorAsio e;
  auto ficha = asio::redirect_error(asio::use_awaitable, e);
  co_await asio::async_initiate<decltype(ficha), void(ErrorAsio)>([&flujo](auto h) { flujo->saludar(std::move(h)); },
                                                                  ficha);
  if (e) co_return base::fallo(std::error_code(e));
  servir::InfoTls info;
  if (const char* nombre = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) info.nombre = nombre;
  const unsigned char* alpn = nullptr;
  unsigned int largo = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &largo);
  if (largo > 0) {
    const std::string_view protocolo(reinterpret_cast<const char*>(alpn), largo);
    // The handshake itself answered a TLS-ALPN-01 validation; no request follows.
    if (protocolo == kAcme) co_return base::fallo(std::error_code(1, kErrorAcme));
    info.protocolo = base::utf8_reparado(protocolo);
  }
  info.ja4 = std::move(hola->huella);
  co_return escucha::Aceptado{std::move(flujo), std::move(info)};
}

asio::awaitable<void> avisar(asio::awaitable<Apreton> apreton, escucha::Aceptador::Listo listo) {
  listo(co_await std::move(apreton));
}

class AceptadorTls final : public escucha::AceptadorEnLinea {
 public:
  AceptadorTls(std::shared_ptr<const ConfigTcp> config, std::shared_ptr<Certificados> certificados,
               std::chrono::seconds limite)
      : config_(std::move(config)), certificados_(std::move(certificados)), limite_(limite) {}

  void aceptar(std::unique_ptr<escucha::Io> tcp, Listo listo) override {
    auto* flujo = dynamic_cast<escucha::FlujoTcp*>(tcp.get());
    if (!flujo) {
      listo(base::fallo(std::make_error_code(std::errc::invalid_argument)));
      return;
    }
    auto ejecutor = flujo->get_executor();
    asio::co_spawn(ejecutor, avisar(aceptar_en_linea(std::move(tcp)), std::move(listo)), asio::detached);
  }

  asio::awaitable<Apreton> aceptar_en_linea(std::unique_ptr<escucha::Io> tcp) override {
    return dar_la_mano(std::move(tcp), config_, limite_);
  }

  std::shared_ptr<const escucha::ConfigQuic> quic() const override { return certificados_->configuracion_quic(); }

 private:
  std::shared_ptr<const ConfigTcp> config_;
  std::shared_ptr<Certificados> certificados_;
  std::chrono::seconds limite_;
};

}  // namespace

std::shared_ptr<const ConfigTcp> Certificados::configuracion() {
  auto config = std::make_shared<ConfigTcp>(shared_from_this());
  config->ctx = contexto_servidor();
  if (config->ctx) SSL_CTX_set_client_hello_cb(config->ctx, al_saludar, config.get());
  return config;
}

SSL_CTX* ClaveCertificada::contexto_tcp() const {
  if (SSL_CTX* hecho = contexto_tcp_.load(std::memory_order_acquire)) return hecho;
  // Made under a lock rather than once for good: a context that could not be made (memory)
  // is tried again at the next handshake.
  std::lock_guard l(m_tcp_);
  if (SSL_CTX* hecho = contexto_tcp_.load(std::memory_order_relaxed)) return hecho;
  SSL_CTX* ctx = contexto_servidor();
  if (!ctx || SSL_CTX_use_cert_and_key(ctx, hoja, clave, resto, 1) != 1) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return nullptr;
  }
  contexto_tcp_.store(ctx, std::memory_order_release);
  return ctx;
}

namespace {

// A copy of `x` made in `biblioteca`, through its DER form; null when OpenSSL cannot.
X509* copia_en(OSSL_LIB_CTX* biblioteca, X509* x) {
  const base::Bytes d = der(x);
  X509* r = d.empty() ? nullptr : X509_new_ex(biblioteca, nullptr);
  const unsigned char* p = d.data();
  if (r && !d2i_X509(&r, &p, static_cast<long>(d.size()))) {
    X509_free(r);
    r = nullptr;
  }
  return r;
}

EVP_PKEY* copia_en(OSSL_LIB_CTX* biblioteca, EVP_PKEY* k) {
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(k, &der);
  if (n <= 0) return nullptr;
  const unsigned char* p = der;
  EVP_PKEY* r = d2i_AutoPrivateKey_ex(nullptr, &p, n, biblioteca, nullptr);
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  return r;
}

// `comun`'s settings for `biblioteca`, serving copies of the pair; null when OpenSSL cannot.
SSL_CTX* contexto_en(OSSL_LIB_CTX* biblioteca, SSL_CTX* comun, X509* hoja, STACK_OF(X509) * resto, EVP_PKEY* clave) {
  using X509s = std::unique_ptr<STACK_OF(X509), decltype([](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); })>;
  std::unique_ptr<X509, decltype(&X509_free)> h(copia_en(biblioteca, hoja), X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> k(copia_en(biblioteca, clave), EVP_PKEY_free);
  X509s cadena(sk_X509_new_null());
  if (!h || !k || !cadena) return nullptr;
  for (int i = 0; resto && i < sk_X509_num(resto); ++i) {
    X509* c = copia_en(biblioteca, sk_X509_value(resto, i));
    if (!c || !sk_X509_push(cadena.get(), c)) {
      X509_free(c);
      return nullptr;
    }
  }
  SSL_CTX* ctx = contexto_servidor(biblioteca);
  if (!ctx) return nullptr;
  // The same bar for keys as the shared context, whatever configuration set it there.
  SSL_CTX_set_security_level(ctx, SSL_CTX_get_security_level(comun));
  // Tickets sealed on one loop open on every other.
  unsigned char llaves[80];
  const bool hecho = SSL_CTX_use_cert_and_key(ctx, h.get(), k.get(), cadena.get(), 1) == 1 &&
                     SSL_CTX_get_tlsext_ticket_keys(comun, llaves, sizeof llaves) == 1 &&
                     SSL_CTX_set_tlsext_ticket_keys(ctx, llaves, sizeof llaves) == 1;
  OPENSSL_cleanse(llaves, sizeof llaves);
  if (!hecho) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

}  // namespace

SSL_CTX* ClaveCertificada::contexto_tcp_de_hilo() const {
  const auto b = biblioteca_de_hilo();
  if (!b) return contexto_tcp();
  auto& propio = por_hilo_[b->hueco];
  if (SSL_CTX* hecho = propio.load(std::memory_order_acquire)) return hecho;
  SSL_CTX* comun = contexto_tcp();
  if (!comun) return nullptr;
  std::lock_guard l(m_tcp_);
  if (SSL_CTX* hecho = propio.load(std::memory_order_relaxed)) return hecho;
  SSL_CTX* ctx = contexto_en(b->ctx, comun, hoja, resto, clave);
  if (!ctx) {
    // Not tried again at every handshake: this thread keeps to the shared context.
    ERR_clear_error();
    SSL_CTX_up_ref(comun);
    ctx = comun;
  }
  propio.store(ctx, std::memory_order_release);
  return ctx;
}

std::shared_ptr<escucha::Aceptador> Certificados::aceptador(std::chrono::seconds limite) {
  return std::make_shared<AceptadorTls>(configuracion(), shared_from_this(), limite);
}

FabricaAceptadores fabrica(std::shared_ptr<Certificados> certificados) {
  return [certificados](const estado::Estado& e) -> base::Resultado<std::shared_ptr<escucha::Aceptador>, std::string> {
    if (auto r = certificados->preparar(e.config); !r) {
      std::string texto;
      for (const auto& t : r.error()) texto += (texto.empty() ? "" : "; ") + t;
      return base::fallo(texto);
    }
    return certificados->aceptador(
        std::chrono::seconds(std::clamp<uint64_t>(e.config.limits.header_timeout, 1, uint64_t{1} << 32)));
  };
}

}  // namespace keldo_red::tls
