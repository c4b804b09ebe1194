#include "salida_socket.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

namespace keldo_red::tls {

namespace {

// A handshake's flights and tickets fit well within this; past it, held writes go out as usual.
constexpr size_t kTope = 64 * 1024;

int crear(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

bool reintentable(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

BIO* SalidaSocket::bio() {
  static BIO_METHOD* const metodo = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "keldo socket write");
    if (m && (BIO_meth_set_write_ex(m, escribir) != 1 || BIO_meth_set_ctrl(m, mandar) != 1 ||
              BIO_meth_set_create(m, crear) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  if (!metodo) return nullptr;
  BIO* b = BIO_new(metodo);
  if (b) BIO_set_data(b, this);
  return b;
}

long SalidaSocket::enviar(const char* datos, size_t largo) {
  iovec partes[2];
  size_t n = 0;
  const size_t antes = retenidos();
  if (antes > 0) partes[n++] = {retenido_.data() + desde_, antes};
  if (largo > 0) partes[n++] = {const_cast<char*>(datos), largo};
  if (n == 0) return 0;
  msghdr m{};
  m.msg_iov = partes;
  m.msg_iovlen = n;
  ssize_t r;
  do {
    r = ::sendmsg(fd_, &m, MSG_NOSIGNAL | (sigue_mas_ ? MSG_MORE : 0));
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  auto enviados = static_cast<size_t>(r);
  if (enviados < antes) {
    desde_ += enviados;
    errno = EAGAIN;
    return -1;
  }
  // An idle connection keeps no buffer.
  std::vector<uint8_t>().swap(retenido_);
  desde_ = 0;
  return static_cast<long>(enviados - antes);
}

int SalidaSocket::escribir(BIO* b, const char* datos, size_t largo, size_t* escritos) {
  auto* s = static_cast<SalidaSocket*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  *escritos = 0;
  if (s->retener_ && s->retenidos() + largo <= kTope) {
    s->retenido_.insert(s->retenido_.end(), datos, datos + largo);
    *escritos = largo;
    return 1;
  }
  const long n = s->enviar(datos, largo);
  if (n > 0) {
    *escritos = static_cast<size_t>(n);
    return 1;
  }
  // Nothing of these bytes went (the socket is full): the library writes them again later.
  if (n == 0 || reintentable(errno)) BIO_set_retry_write(b);
  return 0;
}

long SalidaSocket::mandar(BIO* b, int orden, long, void*) {
  const auto* s = static_cast<const SalidaSocket*>(BIO_get_data(b));
  switch (orden) {
    case BIO_CTRL_FLUSH:
      // The library flushes after each flight; the stream sends before it waits instead.
      return 1;
    case BIO_CTRL_WPENDING:
      return static_cast<long>(s->retenidos());
    default:
      return 0;
  }
}

SalidaSocket::Vaciado SalidaSocket::vaciar() {
  if (!retiene() || enviar(nullptr, 0) >= 0) return Vaciado::hecho;
  return reintentable(errno) ? Vaciado::esperar : Vaciado::fallo;
}

}  // namespace keldo_red::tls
