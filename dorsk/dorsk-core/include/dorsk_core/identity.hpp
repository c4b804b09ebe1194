// Signing identities of the version repository: an Ed25519 key pair (over sorva_core's, whose
// secret halves are wiped when dropped), the public key that names a signer (`Did`), and the
// 85-byte key file in which a key pair rests under a passphrase:
//   "DORSKKEY", version byte 1, 16-byte salt, 12-byte nonce, AES-256-GCM of the seed (32 + 16).
// The AES key is Argon2id (v0x13, 19456 KiB, 2 passes, parallelism 1) of the passphrase and
// salt; salt and nonce are fresh for every encryption. No operation here hands out the seed.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "sorva_core/identity.hpp"

namespace dorsk_core::identity {

using Semilla = sorva_core::identity::Semilla;
using ClavePublica = sorva_core::identity::ClavePublica;
using Firma = sorva_core::identity::Firma;
using Sal = std::array<std::uint8_t, 16>;
using ClaveAes = std::array<std::uint8_t, 32>;

constexpr std::size_t kLargoBlob = 85;

struct KeypairCryptoError {
  enum class Tipo {
    FormatoInvalido,  // short blob, wrong magic or version, a seed that is not 32 bytes
    Descifrado,       // wrong passphrase, altered bytes, or the cipher failed
    Argon2,           // the derivation refused its inputs; `detalle` is its own message
  };
  Tipo tipo;
  std::string detalle;

  friend bool operator==(const KeypairCryptoError&, const KeypairCryptoError&) = default;
};

std::string mensaje(const KeypairCryptoError& e);

// A signer: the 32-byte Ed25519 public key itself.
struct Did {
  ClavePublica clave{};

  // True only for a valid signature of `mensaje` under `clave`; false for anything else,
  // a key that is no curve point included.
  static bool verify(const ClavePublica& clave, base::VistaBytes mensaje, const Firma& firma);

  friend bool operator==(const Did&, const Did&) = default;
};

class Keypair {
 public:
  // A seed from the operating system's random source.
  static Keypair generate();
  static Keypair from_seed(const Semilla& semilla);

  // Deterministic and infallible.
  Firma sign(base::VistaBytes mensaje) const { return par_.sign(mensaje); }
  const ClavePublica& clave_publica() const { return par_.clave_publica(); }
  Did did() const { return Did{clave_publica()}; }

  // The 85-byte key blob.
  base::Resultado<base::Bytes, KeypairCryptoError> encrypt(base::VistaBytes passphrase) const;
  // Checks length (at least 37), magic and version before any derivation; everything from
  // offset 37 on is the sealed seed, so extra bytes fail the authentication.
  static base::Resultado<Keypair, KeypairCryptoError> decrypt(base::VistaBytes blob, base::VistaBytes passphrase);

 private:
  explicit Keypair(sorva_core::identity::Keypair par) : par_(std::move(par)) {}
  sorva_core::identity::Keypair par_;
};

base::Resultado<ClaveAes, KeypairCryptoError> derive_aes_key(base::VistaBytes passphrase, const Sal& sal);

}  // namespace dorsk_core::identity
