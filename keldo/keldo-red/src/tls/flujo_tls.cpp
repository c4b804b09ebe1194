#include "flujo_tls.hpp"

#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <vector>

#include "espera_lectura.hpp"
#include "salida_socket.hpp"

namespace keldo_red::tls {

namespace asio = boost::asio;
using asio::ip::tcp;
using escucha::AlTransferir;
using escucha::ErrorAsio;

namespace {

#ifdef SSL_OP_ENABLE_KTLS
constexpr uint64_t kOpcionKtls = SSL_OP_ENABLE_KTLS;
#else
constexpr uint64_t kOpcionKtls = 0;
#endif

// Plaintext taken per write: a few records, so one write never holds a whole large body.
constexpr size_t kEscritura = 4 * 16384;
// Small gathered pieces (an HTTP/2 frame head and its body) go out as one record.
constexpr size_t kJuntar = 16384;

// What one write takes of a gathered list: the first buffer when it is large (encrypted from
// where it is: the caller's buffers outlive the write), else the small pieces joined into
// `junto`. The same list always gives the same bytes, as OpenSSL asks of a write it resumes.
std::span<const uint8_t> trozo_de(const escucha::Buferes& v, std::vector<uint8_t>& junto) {
  if (v.n == 0) return {};
  if (v.n == 1 || v.b[0].size() >= kJuntar)
    return {static_cast<const uint8_t*>(v.b[0].data()), std::min(v.b[0].size(), kEscritura)};
  junto.clear();
  for (size_t i = 0; i < v.n && junto.size() < kJuntar; ++i) {
    const auto n = std::min(v.b[i].size(), kJuntar - junto.size());
    const auto* p = static_cast<const uint8_t*>(v.b[i].data());
    junto.insert(junto.end(), p, p + n);
  }
  return junto;
}

// Drops the first `n` bytes of the list.
void quitar_delante(escucha::Buferes& v, size_t n) {
  size_t i = 0;
  for (; i < v.n && n >= v.b[i].size(); ++i) n -= v.b[i].size();
  if (i < v.n) v.b[i] += n;
  std::move(v.b.begin() + static_cast<std::ptrdiff_t>(i), v.b.begin() + static_cast<std::ptrdiff_t>(v.n), v.b.begin());
  v.n -= i;
}

// Why an OpenSSL call failed. A peer that closes its side without a TLS alert has ended the
// stream as far as HTTP is concerned (its own framing tells a cut-short message).
ErrorAsio fallo_de(int error, int errno_visto) {
  if (error == SSL_ERROR_ZERO_RETURN) return asio::error::eof;
  const unsigned long cola = ERR_get_error();
  ERR_clear_error();
  if (cola != 0 && ERR_GET_REASON(cola) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return asio::error::eof;
  if (cola != 0) return ErrorAsio(static_cast<int>(cola), asio::error::get_ssl_category());
  if (error == SSL_ERROR_SYSCALL)
    return errno_visto != 0 ? ErrorAsio(errno_visto, boost::system::system_category()) : asio::error::eof;
  return asio::ssl::error::stream_truncated;
}

// What reads of the socket look at and leave: the writer whose held bytes go out first while
// the handshake holds them (the peer waits for a flight before it writes), and whether the
// last read left the socket empty, until its next readiness event (a read would only learn
// that again).
struct Lectura {
  SalidaSocket* salida;
  bool vacio = false;
};

// Sends what the handshake holds before it reads the socket, reads only when something may have
// come, and notes, after each read, whether it left the socket empty: fewer bytes came than were
// asked for, or none for now. The library's own result passes through unchanged.
long al_leer_socket(BIO* b, int operacion, const char*, size_t pedido, int, long, int r, size_t* leido) {
  auto* l = reinterpret_cast<Lectura*>(BIO_get_callback_arg(b));
  if (operacion == BIO_CB_READ) {
    if (l->salida->reteniendo()) l->salida->vaciar();
    // Nothing has come since a read left the socket empty: no read, the stream waits instead.
    if (l->vacio) {
      BIO_set_retry_read(b);
      return -1;
    }
  }
  if (operacion == (BIO_CB_READ | BIO_CB_RETURN)) l->vacio = r > 0 ? *leido < pedido : BIO_should_retry(b) != 0;
  return r;
}

// A socket BIO that reads as above; null when OpenSSL cannot make it.
BIO* bio_lectura(int fd, Lectura& lectura) {
  BIO* b = BIO_new_socket(fd, BIO_NOCLOSE);
  if (!b) return nullptr;
  BIO_set_callback_arg(b, reinterpret_cast<char*>(&lectura));
  BIO_set_callback_ex(b, al_leer_socket);
  return b;
}

// Empties this thread's error queue before a call whose failure SSL_get_error reads from it.
// It is most often empty already, and looking costs far less than clearing every slot.
void vaciar_errores() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

struct FlujoTls::Estado : std::enable_shared_from_this<FlujoTls::Estado> {
  Estado(ja4::Rebobinado abajo, SSL* s, std::shared_ptr<const void> d)
      : socket(std::move(abajo.tcp->socket())),
        salida(socket.native_handle()),
        leido(std::move(abajo.leido)),
        ssl(s),
        dueno(std::move(d)) {
    lectura.vacio = abajo.agotado;
    ErrorAsio e;
    // The read-ahead has most often left the socket non-blocking already (one ioctl fewer).
    if (!socket.native_non_blocking()) socket.native_non_blocking(true, e);
    const int fd = socket.native_handle();
    BIO* de_memoria = nullptr;
    if (!leido.empty()) {
      de_memoria = BIO_new_mem_buf(leido.data(), static_cast<int>(leido.size()));
      if (de_memoria) BIO_set_mem_eof_return(de_memoria, -1);  // empty means "now the socket"
    }
    BIO* entrada = de_memoria ? de_memoria : bio_lectura(fd, lectura);
    // The kernel's TLS takes the keys from a socket BIO; elsewhere writes go through `salida`.
    BIO* hacia_socket = (SSL_get_options(ssl) & kOpcionKtls) ? BIO_new_socket(fd, BIO_NOCLOSE) : salida.bio();
    if (!entrada || !hacia_socket || e) {
      // Without its streams the SSL object fails every call, and so the stream every operation.
      BIO_free(entrada);
      BIO_free(hacia_socket);
      ERR_clear_error();
      socket.close(e);
    } else {
      SSL_set_bio(ssl, entrada, hacia_socket);
    }
    SSL_set_accept_state(ssl);
  }
  ~Estado() { SSL_free(ssl); }

  tcp::socket socket;
  SalidaSocket salida;  // outlives `ssl`, whose write BIO may point to it
  base::Bytes leido;    // read ahead for the fingerprint, until the library has taken it all
  SSL* ssl;
  std::shared_ptr<const void> dueno;
  unsigned char nada = 0;  // the buffer of the readiness waits, never written
  Lectura lectura{&salida};
  // A call failed for good: the connection may send nothing more, not even its closing alert.
  bool roto = false;
  ErrorAsio fallo_leido;  // a failure `leer_ya` met, for the next read to report

  // Once the library has taken the bytes read ahead, it reads the socket itself.
  bool pasar_al_socket() {
    if (leido.empty() || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0) return false;
    BIO* b = bio_lectura(socket.native_handle(), lectura);
    if (!b) return false;
    SSL_set0_rbio(ssl, b);
    base::Bytes().swap(leido);
    return true;
  }

  // Runs `paso` (one OpenSSL call: 1 when done, with the bytes it moved) until it is done,
  // waiting for the socket as OpenSSL asks. `dentro`: inside the call that started the
  // operation, where `fin` must not run.
  template <class Paso>
  void avanzar(Paso paso, AlTransferir fin, bool dentro) {
    for (;;) {
      // A closed socket's number may already name another connection's.
      if (!socket.is_open()) return terminar(std::move(fin), asio::error::bad_descriptor, 0, dentro);
      vaciar_errores();
      size_t n = 0;
      errno = 0;
      const int r = paso(n);
      const int errno_visto = errno;
      if (r == 1) return terminar(std::move(fin), {}, n, dentro);
      const int error = SSL_get_error(ssl, r);
      if (error == SSL_ERROR_WANT_READ && pasar_al_socket()) continue;
      // SSL_get_error answers "want" only with the error queue empty: nothing to clear there.
      // OpenSSL saw the socket empty before asking: its next readiness wakes the wait.
      if (error == SSL_ERROR_WANT_READ) return esperar_lectura(paso, std::move(fin));
      if (error == SSL_ERROR_WANT_WRITE) {
        socket.async_wait(tcp::socket::wait_write,
                          [yo = shared_from_this(), paso, fin = std::move(fin)](ErrorAsio e) mutable {
                            if (e) return std::move(fin)(e, 0);
                            yo->avanzar(paso, std::move(fin), false);
                          });
        return;
      }
      return terminar(std::move(fin), romper(error, errno_visto), 0, dentro);
    }
  }

  // After a call failed for good: why, for the operation that made it.
  ErrorAsio romper(int error, int errno_visto) {
    roto = true;
    // An alert the failing call wrote may still be held: it tells the peer why.
    salida.vaciar();
    return fallo_de(error, errno_visto);
  }

  // Runs `paso` as `avanzar` does once the socket is readable. Only after a read of the socket
  // that left it empty: the registration is edge-triggered, so only bytes that came after that
  // read wake the wait (those that came before it were read by it).
  template <class Paso>
  void esperar_lectura(Paso paso, AlTransferir fin) {
    // What is still held (the ticket, when no read came after the handshake, or bytes the socket
    // did not take) goes first: the peer may be waiting for it.
    if (salida.vaciar() == SalidaSocket::Vaciado::esperar) {
      socket.async_wait(tcp::socket::wait_write,
                        [yo = shared_from_this(), paso, fin = std::move(fin)](ErrorAsio e) mutable {
                          if (e) return std::move(fin)(e, 0);
                          yo->esperar_lectura(paso, std::move(fin));
                        });
      return;
    }
    socket.async_receive(EsperaLectura(nada),
                         [yo = shared_from_this(), paso, fin = std::move(fin)](ErrorAsio e, size_t) mutable {
                           if (e) return std::move(fin)(e, 0);
                           yo->lectura.vacio = false;
                           yo->avanzar(paso, std::move(fin), false);
                         });
  }

  void terminar(AlTransferir fin, ErrorAsio e, size_t n, bool dentro) {
    if (!dentro) return std::move(fin)(e, n);
    asio::post(socket.get_executor(), [fin = std::move(fin), e, n]() mutable { std::move(fin)(e, n); });
  }
};

FlujoTls::FlujoTls(ja4::Rebobinado abajo, SSL* ssl, std::shared_ptr<const void> dueno)
    : e_(std::make_shared<Estado>(std::move(abajo), ssl, std::move(dueno))) {}

// Operations still in flight end with the socket's error and let go of the state.
FlujoTls::~FlujoTls() { cerrar(); }

void FlujoTls::saludar(AlTerminar listo) {
  // What a step of the handshake writes waits for the next wait or write: the session ticket
  // that ends it then leaves with the first answer.
  e_->avanzar(
      [e = e_.get()](size_t&) {
        e->salida.retener(true);
        const int r = SSL_do_handshake(e->ssl);
        e->salida.retener(false);
        return r;
      },
      [listo = std::move(listo)](ErrorAsio e, size_t) mutable { std::move(listo)(e); }, true);
}

SSL* FlujoTls::ssl() const { return e_->ssl; }

FlujoTls::executor_type FlujoTls::get_executor() { return e_->socket.get_executor(); }

void FlujoTls::leer(asio::mutable_buffer d, AlTransferir listo) {
  if (d.size() == 0) return e_->terminar(std::move(listo), {}, 0, true);
  if (e_->fallo_leido) return e_->terminar(std::move(listo), e_->fallo_leido, 0, true);
  const auto paso = [ssl = e_->ssl, d](size_t& n) { return SSL_read_ex(ssl, d.data(), d.size(), &n); };
  // A keep-alive connection's next request most often finds the socket as the last one left
  // it, empty: one system call and one library call fewer per request.
  if (e_->lectura.vacio && !SSL_has_pending(e_->ssl) && e_->socket.is_open())
    return e_->esperar_lectura(paso, std::move(listo));
  e_->avanzar(paso, std::move(listo), true);
}

std::size_t FlujoTls::leer_ya(asio::mutable_buffer d) {
  // Only what the library holds: the socket itself would most often be found empty.
  if (d.size() == 0 || e_->fallo_leido || !e_->socket.is_open() || !SSL_has_pending(e_->ssl)) return 0;
  vaciar_errores();
  size_t n = 0;
  errno = 0;
  if (SSL_read_ex(e_->ssl, d.data(), d.size(), &n) == 1) return n;
  const int errno_visto = errno;
  // A record not whole yet is waited for by the read that follows. A failed connection must see
  // no further call of the library's: its failure is kept for that read instead.
  if (const int error = SSL_get_error(e_->ssl, 0); error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
    e_->fallo_leido = e_->romper(error, errno_visto);
  return 0;
}

void FlujoTls::escribir(const escucha::Buferes& v, AlTransferir listo) {
  // Most writes go at once; only one that must wait takes a copy of the pieces it joins.
  if (const size_t hecho = escribir_ya(v); hecho > 0) return e_->terminar(std::move(listo), {}, hecho, true);
  auto junto = std::make_shared<std::vector<uint8_t>>();
  const auto t = trozo_de(v, *junto);
  if (t.empty()) return e_->terminar(std::move(listo), {}, 0, true);
  e_->avanzar([ssl = e_->ssl, t, junto](size_t& n) { return SSL_write_ex(ssl, t.data(), t.size(), &n); },
              std::move(listo), true);
}

std::size_t FlujoTls::escribir_ya(const escucha::Buferes& v) {
  // Joined pieces are only needed during the call: OpenSSL keeps what it could not send of a
  // record (SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER), and the write that follows gives the same bytes.
  thread_local std::vector<uint8_t> junto;
  if (!e_->socket.is_open()) return 0;
  // A whole answer goes in one call while the socket takes it, not one trip through the loop
  // per few records.
  escucha::Buferes resto = v;
  std::size_t total = 0;
  e_->salida.sigue_mas(v.sigue_mas);
  for (;;) {
    const auto t = trozo_de(resto, junto);
    if (t.empty()) break;
    vaciar_errores();
    size_t n = 0;
    if (SSL_write_ex(e_->ssl, t.data(), t.size(), &n) != 1) {
      vaciar_errores();
      break;
    }
    total += n;
    quitar_delante(resto, n);
  }
  e_->salida.sigue_mas(false);
  return total;
}

bool FlujoTls::envia_archivos() const {
#ifndef OPENSSL_NO_KTLS
  return e_->socket.is_open() && BIO_get_ktls_send(SSL_get_wbio(e_->ssl));
#else
  return false;
#endif
}

void FlujoTls::enviar_archivo(int fd, uint64_t desde, std::size_t cuenta, AlTransferir listo) {
  e_->avanzar(
      [ssl = e_->ssl, fd, desde, cuenta](size_t& n) {
        const ossl_ssize_t r = SSL_sendfile(ssl, fd, static_cast<off_t>(desde), cuenta, 0);
        if (r < 0) return -1;
        n = static_cast<size_t>(r);
        return 1;
      },
      std::move(listo), true);
}

void FlujoTls::cerrar_escritura() {
  // The close_notify alert goes before the TCP end: only it tells the peer that the stream ended
  // here rather than was cut, which a body delimited by the close needs. Sent once, best effort:
  // a peer whose window is full meets the end without it, as before.
  if (e_->socket.is_open() && !e_->roto && SSL_is_init_finished(e_->ssl)) {
    vaciar_errores();
    // The alert waits in the kernel for the FIN below: one segment ends the stream.
    e_->salida.sigue_mas(true);
    if (SSL_shutdown(e_->ssl) < 0) ERR_clear_error();
    e_->salida.sigue_mas(false);
  }
  if (!e_->roto) e_->salida.vaciar();
  ErrorAsio e;
  e_->socket.shutdown(tcp::socket::shutdown_send, e);
}

void FlujoTls::cancelar() {
  ErrorAsio e;
  e_->socket.cancel(e);
}

void FlujoTls::cerrar() {
  ErrorAsio e;
  e_->socket.close(e);
}

}  // namespace keldo_red::tls
