// Batched UDP on the endpoint's socket. Datagrams are received several per system call, each
// with its own source address; a run of packets for one peer goes out as one UDP GSO message
// (the kernel cuts it into datagrams of one size) where the kernel takes it, else as several
// datagrams per sendmmsg. Neither side blocks: a datagram the kernel has no room for is lost,
// as on any network, and QUIC sends it again.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace keldo_red::quic {

struct Dir {
  sockaddr_storage sa{};
  socklen_t largo = 0;
  bool operator==(const Dir& o) const;
};

class Recepcion {
 public:
  // Room for `ranuras` datagrams of any size UDP allows.
  explicit Recepcion(size_t ranuras);
  Recepcion(const Recepcion&) = delete;
  Recepcion& operator=(const Recepcion&) = delete;

  // Reads what is waiting on `fd` without blocking, at most one datagram per slot; returns how
  // many were read (0 when none was waiting or on error). They stay readable until the next call.
  size_t leer(int fd);
  std::span<const uint8_t> datagrama(size_t i) const;
  const Dir& origen(size_t i) const { return origenes_[i]; }

 private:
  std::unique_ptr<uint8_t[]> memoria_;  // left uninitialised: only the bytes received are touched
  std::vector<mmsghdr> mensajes_;
  std::vector<iovec> trozos_;
  std::vector<Dir> origenes_;
  size_t usadas_ = 0;  // slots the last read filled
};

class Envio {
 public:
  enum class Gso : uint8_t { si_hay, nunca };
  // On `fd`, a UDP socket; with `si_hay`, GSO is used when the socket accepts the option, and
  // given up for good at the first message the kernel refuses for it (that message is then sent
  // datagram by datagram).
  explicit Envio(int fd, Gso gso = Gso::si_hay);
  Envio(const Envio&) = delete;
  Envio& operator=(const Envio&) = delete;

  // Sends `paquetes` to `a` as datagrams of `segmento` bytes each, the last one possibly shorter
  // (`segmento` 0 or at least the size: one datagram).
  void enviar(const Dir& a, std::span<const uint8_t> paquetes, size_t segmento);
  bool con_gso() const { return gso_; }

 private:
  bool enviar_gso(const Dir& a, std::span<const uint8_t> paquetes, size_t segmento);
  void enviar_uno_a_uno(const Dir& a, std::span<const uint8_t> paquetes, size_t segmento);

  int fd_;
  bool gso_;
};

}  // namespace keldo_red::quic
