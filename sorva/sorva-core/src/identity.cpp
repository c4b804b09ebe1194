/*
 * Makes Ed25519 key pairs from seeds, signs, verifies and hashes public keys into ids, with
 * OpenSSL doing the signature work. from_seed fills every field once, and sign reads only the key
 * object among them, with a new context for each call. Verification needs no Keypair: it checks
 * the point first, then builds a temporary OpenSSL key from the 32 bytes.
 */
#include "sorva_core/identity.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

#include "base/blake3.hpp"
#include "punto.hpp"

namespace sorva_core::identity {

// Owns the key. Copying this struct would free the same key twice, so share it through the
// shared_ptr.
struct Keypair::Motor {
  EVP_PKEY* clave = nullptr;
  ~Motor() { EVP_PKEY_free(clave); }
};

namespace {

// Failures here are the crypto library running out of memory, never a bad input: signing
// cannot report them, so they end the program like a failed allocation would.
void exigir(bool cumplido, const char* que) {
  if (cumplido) return;
  std::fprintf(stderr, "sorva_core: %s failed\n", que);
  std::abort();
}

struct LiberarMdCtx {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, LiberarMdCtx>;

// OpenSSL wants a non-null pointer even for an empty message.
const unsigned char* datos(base::VistaBytes v) {
  static const unsigned char vacio = 0;
  return v.empty() ? &vacio : v.data();
}

}  // namespace

Keypair Keypair::from_seed(const Semilla& semilla) {
  Keypair par;
  par.semilla_ = semilla;

  auto motor = std::make_shared<Motor>();
  motor->clave = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, semilla.data(), semilla.size());
  exigir(motor->clave != nullptr, "EVP_PKEY_new_raw_private_key");
  // Goes in as the room available and comes back as the bytes written, hence the check for 32.
  std::size_t largo = par.publica_.size();
  exigir(EVP_PKEY_get_raw_public_key(motor->clave, par.publica_.data(), &largo) == 1 && largo == 32,
         "EVP_PKEY_get_raw_public_key");
  unsigned int largo_resumen = 0;
  // SHA-512 fills the 64 bytes exactly. sign does not use them: OpenSSL expands the seed again for
  // itself.
  exigir(EVP_Digest(semilla.data(), semilla.size(), par.clave_secreta_.data(), &largo_resumen, EVP_sha512(),
                    nullptr) == 1,
         "SHA-512");
  par.motor_ = std::move(motor);
  return par;
}

// A copy has its own seed and expansion, which it wipes itself, and shares only motor_.
Keypair::Keypair(const Keypair& otro) = default;
Keypair& Keypair::operator=(const Keypair& otro) = default;

// OPENSSL_cleanse is not optimised away, as a memset on a dying object may be. The key inside
// Motor lives until the last copy goes.
Keypair::~Keypair() {
  OPENSSL_cleanse(semilla_.data(), semilla_.size());
  OPENSSL_cleanse(clave_secreta_.data(), clave_secreta_.size());
}

Firma Keypair::sign(base::VistaBytes mensaje) const {
  MdCtx ctx(EVP_MD_CTX_new());
  exigir(ctx != nullptr, "EVP_MD_CTX_new");
  // The digest stays null because Ed25519 does its own hashing. It also needs the whole message in
  // one call, so there is no update step.
  exigir(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, motor_->clave) == 1, "EVP_DigestSignInit");
  Firma firma{};
  std::size_t largo = firma.size();
  exigir(EVP_DigestSign(ctx.get(), firma.data(), &largo, datos(mensaje), mensaje.size()) == 1 && largo == 64,
         "EVP_DigestSign");
  return firma;
}

std::string_view mensaje(ErrorFirma e) {
  switch (e) {
    case ErrorFirma::InvalidKey:
      return "la clave pública no es un punto de la curva";
    case ErrorFirma::BadSignature:
      return "la firma no corresponde a la clave y al mensaje";
  }
  // Reached only by a value outside the enum.
  return "error de firma";
}

base::Resultado<void, ErrorFirma> verify_signature(const ClavePublica& clave, base::VistaBytes mensaje,
                                                   const Firma& firma) {
  // OpenSSL would only say "no" for a key off the curve; callers may want to know it was the key.
  if (!es_punto_valido(clave)) return base::fallo(ErrorFirma::InvalidKey);

  EVP_PKEY* publica = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, clave.data(), clave.size());
  if (publica == nullptr) return base::fallo(ErrorFirma::InvalidKey);
  MdCtx ctx(EVP_MD_CTX_new());
  // OpenSSL may return 0 or a negative number on failure, so only 1 counts as valid.
  const bool valida = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, publica) == 1 &&
                      EVP_DigestVerify(ctx.get(), firma.data(), firma.size(), datos(mensaje), mensaje.size()) == 1;
  // Freed before the result is examined, so both returns below release it.
  EVP_PKEY_free(publica);
  if (!valida) return base::fallo(ErrorFirma::BadSignature);
  return {};
}

IdentityId IdentityId::from_public_key(const ClavePublica& clave) {
  return IdentityId{base::blake3::hash(clave)};
}

// Fewer than 32 bytes left is the reader's error, passed on unchanged.
base::binario::Res<IdentityId> IdentityId::leer(base::binario::Lector& l) {
  auto bytes = l.arreglo<32>();
  if (!bytes) return base::fallo(bytes.error());
  return IdentityId{*bytes};
}

}  // namespace sorva_core::identity
