// Ed25519 signing identities (RFC 8032). A key pair is made only from a 32-byte seed, so the
// same seed always gives the same keys and the same signature for the same message.
// Verification is RFC 8032's ordinary one: a public key that is no curve point is refused as
// `InvalidKey`; keys and signature points of small order are not refused on that ground.
// An identity is named by `IdentityId`, the BLAKE3-256 hash of its public key.
// Key pairs are immutable and may sign from several threads at once.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/binario.hpp"
#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace sorva_core::identity {

using Semilla = std::array<std::uint8_t, 32>;
using ClavePublica = std::array<std::uint8_t, 32>;
using Firma = std::array<std::uint8_t, 64>;  // R then S

class Keypair {
 public:
  // Every 32-byte value is a valid seed.
  static Keypair from_seed(const Semilla& semilla);

  Keypair(const Keypair& otro);
  Keypair& operator=(const Keypair& otro);
  ~Keypair();  // wipes the secret halves

  // Deterministic: the same key and message give the same 64 bytes.
  Firma sign(base::VistaBytes mensaje) const;

  const Semilla& semilla() const { return semilla_; }
  // The SHA-512 expansion of the seed: the signing scalar's source, then the nonce prefix.
  const std::array<std::uint8_t, 64>& clave_secreta() const { return clave_secreta_; }
  const ClavePublica& clave_publica() const { return publica_; }

 private:
  struct Motor;  // the crypto library's key object, shared by copies
  Keypair() = default;

  Semilla semilla_{};
  std::array<std::uint8_t, 64> clave_secreta_{};
  ClavePublica publica_{};
  std::shared_ptr<const Motor> motor_;
};

enum class ErrorFirma {
  InvalidKey,    // the 32 bytes are not a compressed Edwards25519 point
  BadSignature,  // the signature does not verify for this key and message
};

std::string_view mensaje(ErrorFirma e);

// Callers treat both failures alike: the signature is not accepted.
base::Resultado<void, ErrorFirma> verify_signature(const ClavePublica& clave, base::VistaBytes mensaje,
                                                   const Firma& firma);

struct IdentityId {
  std::array<std::uint8_t, 32> bytes{};

  static IdentityId from_public_key(const ClavePublica& clave);

  // The compact binary form is the 32 bytes raw, with no length prefix.
  void escribir(base::binario::Escritor& e) const { e.fijo(bytes); }
  static base::binario::Res<IdentityId> leer(base::binario::Lector& l);

  friend bool operator==(const IdentityId&, const IdentityId&) = default;
  friend auto operator<=>(const IdentityId&, const IdentityId&) = default;
};

}  // namespace sorva_core::identity
