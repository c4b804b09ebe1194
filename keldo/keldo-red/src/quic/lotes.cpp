#include "lotes.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace keldo_red::quic {

namespace {

// Bigger than any UDP payload, so nothing is ever cut.
constexpr size_t kRanura = 65536;
// What the kernel takes in one GSO message: at most 64 segments, and all of them within one
// IP datagram's length.
constexpr size_t kSegmentosGso = 64;
constexpr size_t kBytesGso = 65000;
// Datagrams per sendmmsg.
constexpr size_t kPorLlamada = 64;

}  // namespace

bool Dir::operator==(const Dir& o) const { return largo == o.largo && std::memcmp(&sa, &o.sa, largo) == 0; }

Recepcion::Recepcion(size_t ranuras)
    : memoria_(new uint8_t[ranuras * kRanura]), mensajes_(ranuras), trozos_(ranuras), origenes_(ranuras) {
  for (size_t i = 0; i < ranuras; ++i) {
    trozos_[i] = {memoria_.get() + i * kRanura, kRanura};
    msghdr& m = mensajes_[i].msg_hdr;
    m = {};
    m.msg_name = &origenes_[i].sa;
    m.msg_namelen = sizeof origenes_[i].sa;
    m.msg_iov = &trozos_[i];
    m.msg_iovlen = 1;
  }
}

size_t Recepcion::leer(int fd) {
  // The kernel writes back only each filled slot's address length.
  for (size_t i = 0; i < usadas_; ++i) mensajes_[i].msg_hdr.msg_namelen = sizeof origenes_[i].sa;
  usadas_ = 0;
  int n;
  do {
    n = ::recvmmsg(fd, mensajes_.data(), static_cast<unsigned>(mensajes_.size()), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return 0;
  usadas_ = static_cast<size_t>(n);
  for (size_t i = 0; i < usadas_; ++i) origenes_[i].largo = mensajes_[i].msg_hdr.msg_namelen;
  return usadas_;
}

std::span<const uint8_t> Recepcion::datagrama(size_t i) const {
  return {memoria_.get() + i * kRanura, mensajes_[i].msg_len};
}

Envio::Envio(int fd, Gso gso) : fd_(fd), gso_(false) {
  if (gso == Gso::nunca) return;
  int valor = 0;
  socklen_t largo = sizeof valor;
  gso_ = ::getsockopt(fd, SOL_UDP, UDP_SEGMENT, &valor, &largo) == 0;
}

void Envio::enviar(const Dir& a, std::span<const uint8_t> paquetes, size_t segmento) {
  if (segmento == 0 || segmento >= paquetes.size()) segmento = paquetes.size();
  if (paquetes.empty()) return;
  if (gso_ && segmento < paquetes.size()) {
    const size_t por_mensaje = std::min(kSegmentosGso, std::max<size_t>(1, kBytesGso / segmento)) * segmento;
    size_t i = 0;
    for (; i < paquetes.size(); i += por_mensaje)
      if (!enviar_gso(a, paquetes.subspan(i, std::min(por_mensaje, paquetes.size() - i)), segmento)) break;
    if (i >= paquetes.size()) return;
    if (gso_) return;  // the kernel had no room: the rest is lost like the message it refused
    paquetes = paquetes.subspan(i);
  }
  enviar_uno_a_uno(a, paquetes, segmento);
}

// False when the message did not go: for lack of room (GSO stays), or because the kernel
// refuses GSO here (it is given up).
bool Envio::enviar_gso(const Dir& a, std::span<const uint8_t> paquetes, size_t segmento) {
  iovec trozo{const_cast<uint8_t*>(paquetes.data()), paquetes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr m{};
  m.msg_name = const_cast<sockaddr_storage*>(&a.sa);
  m.msg_namelen = a.largo;
  m.msg_iov = &trozo;
  m.msg_iovlen = 1;
  const bool varios = segmento < paquetes.size();
  if (varios) {
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const auto tam = static_cast<uint16_t>(segmento);
    std::memcpy(CMSG_DATA(c), &tam, sizeof tam);
  }
  ssize_t n;
  do {
    n = ::sendmsg(fd_, &m, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return true;
  // EIO: the device cannot checksum segments; the others: no GSO for this socket, route or size.
  if (varios && (errno == EIO || errno == EINVAL || errno == EMSGSIZE || errno == EOPNOTSUPP)) gso_ = false;
  return false;
}

void Envio::enviar_uno_a_uno(const Dir& a, std::span<const uint8_t> paquetes, size_t segmento) {
  iovec trozos[kPorLlamada];
  mmsghdr mensajes[kPorLlamada];
  while (!paquetes.empty()) {
    unsigned k = 0;
    for (size_t i = 0; i < paquetes.size() && k < kPorLlamada; i += segmento, ++k) {
      trozos[k] = {const_cast<uint8_t*>(paquetes.data() + i), std::min(segmento, paquetes.size() - i)};
      mensajes[k] = {};
      mensajes[k].msg_hdr.msg_name = const_cast<sockaddr_storage*>(&a.sa);
      mensajes[k].msg_hdr.msg_namelen = a.largo;
      mensajes[k].msg_hdr.msg_iov = &trozos[k];
      mensajes[k].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
      n = ::sendmmsg(fd_, mensajes, k, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;  // no room: the rest is lost
    paquetes = paquetes.subspan(std::min(paquetes.size(), static_cast<size_t>(n) * segmento));
  }
}

}  // namespace keldo_red::quic
