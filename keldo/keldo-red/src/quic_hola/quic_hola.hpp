// JA4 for QUIC clients. The endpoint shows every received datagram to `Huellas::observar`
// before QUIC sees it; client Initials of version 1 are decrypted here (RFC 9001 §5), their
// CRYPTO data gathered per peer address until the ClientHello is whole, and its fingerprint
// (protocol letter "q") kept until the new connection takes it with `tomar`. Nothing here
// changes a datagram or fails towards the client: anything unreadable only means no JA4.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "keldo_core/red.hpp"

namespace keldo_red::quic_hola {

using Bytes = base::Bytes;
using Vista = std::span<const uint8_t>;
using Direccion = keldo_core::red::DireccionSocket;

// One decrypted client Initial: its destination connection ID and its CRYPTO frames.
struct Initial {
  Bytes dcid;
  std::vector<std::pair<uint64_t, Bytes>> crypto;
};

struct Claves {
  std::array<uint8_t, 16> clave;
  std::array<uint8_t, 12> iv;
  std::array<uint8_t, 16> hp;
};

// HKDF-Expand-Label of TLS 1.3 with SHA-256 and an empty context; none on failure.
std::optional<Bytes> expandir(Vista secreto, std::string_view etiqueta, size_t largo);
// The client's Initial keys of QUIC version 1 for a destination connection ID.
std::optional<Claves> claves_cliente(Vista dcid);
// The header-protection mask: AES-128 of the 16-byte sample under the key `hp`; none on failure.
std::optional<std::array<uint8_t, 16>> mascara(const std::array<uint8_t, 16>& hp, Vista muestra);
// The client Initials of version 1 in one datagram (coalesced packets read in order; 0-RTT
// and Handshake packets skipped), keyed by `dcid` when given, else by each packet's own.
std::vector<Initial> initials(Vista datagrama, std::optional<Vista> dcid = std::nullopt);
// The CRYPTO frames (offset, bytes) of a decrypted payload, up to the first frame that is not
// PADDING, PING, ACK or CRYPTO, or that is cut short.
std::vector<std::pair<uint64_t, Bytes>> marcos_crypto(Vista carga);

// A ClientHello being gathered.
struct Pendiente {
  Bytes dcid;
  std::map<uint64_t, Bytes> piezas;
  uint64_t total = 0;  // CRYPTO bytes received, duplicates counted
  uint64_t guardado = 0;  // bytes held in `piezas`
  std::chrono::steady_clock::time_point creado;
};

class Huellas {
 public:
  // A table is swept of entries 10 s old or more once it holds this many.
  static constexpr size_t kEntradas = 4096;
  static constexpr std::chrono::seconds kVida{10};
  // CRYPTO bytes one peer may send before its ClientHello is whole.
  static constexpr uint64_t kPorPar = 65536;
  // Bytes held for all pending peers together: spoofed Initials from many ports pin no more.
  static constexpr uint64_t kTotal = 16u << 20;

  void observar(const Direccion& par, Vista datagrama);
  // Removes and returns the peer's fingerprint.
  std::optional<std::string> tomar(const Direccion& par);
  // Forgets whatever the peer left (a refused or failed connection).
  void olvidar(const Direccion& par);

  size_t pendientes() const;
  uint64_t bytes_pendientes() const;

 private:
  struct Clave {
    std::array<uint8_t, 16> ip;
    uint16_t puerto;
    bool v6;
    bool operator==(const Clave&) const = default;
  };
  struct HashClave {
    size_t operator()(const Clave& c) const noexcept;
  };
  static Clave clave(const Direccion& d);
  void quitar(std::unordered_map<Clave, Pendiente, HashClave>::iterator it);  // under m_pend_
  void barrer_pendientes(std::chrono::steady_clock::time_point ahora);          // under m_pend_

  mutable std::mutex m_pend_, m_listas_;
  std::unordered_map<Clave, Pendiente, HashClave> pendientes_;
  uint64_t bytes_ = 0;
  std::unordered_map<Clave, std::pair<std::string, std::chrono::steady_clock::time_point>, HashClave> listas_;
};

// Sits between the endpoint's UDP socket and QUIC: every received message is shown to
// `Huellas`, cut into datagrams of its segment size (0 counts as 1), before QUIC reads it.
class Espia {
 public:
  explicit Espia(std::shared_ptr<Huellas> huellas) : huellas_(std::move(huellas)) {}
  void recibido(const Direccion& par, Vista mensaje, size_t segmento) const {
    const size_t paso = segmento ? segmento : 1;
    for (size_t i = 0; i < mensaje.size(); i += paso) huellas_->observar(par, mensaje.subspan(i, std::min(paso, mensaje.size() - i)));
  }
  Huellas& huellas() const { return *huellas_; }

 private:
  std::shared_ptr<Huellas> huellas_;
};

}  // namespace keldo_red::quic_hola
