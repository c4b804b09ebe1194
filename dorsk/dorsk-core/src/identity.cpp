/*
 * Creates signing key pairs from seeds, checks signatures, and seals a seed under a passphrase
 * into a self-describing blob. Sealing derives an AES key from the passphrase and a random salt
 * with Argon2id, then encrypts the seed with AES-256-GCM. Opening reads salt and nonce back from
 * the blob, derives the same key and rebuilds the pair only after the tag verifies. Both
 * directions share the offsets below, so a change to the layout must reach both.
 */
#include "dorsk_core/identity.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/aleatorio.hpp"

namespace dorsk_core::identity {

namespace {

// Blob layout: eight magic bytes at 0, the version at 8, the salt from 9, the nonce from 25 (25 +
// 12 = 37), and from 37 the ciphertext followed by its tag.
constexpr std::string_view kMagia = "DORSKKEY";
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kSal = 9;
constexpr std::size_t kNonce = 25;
constexpr std::size_t kSellado = 37;
constexpr std::size_t kLargoNonce = 12;
constexpr std::size_t kLargoTag = 16;

using Nonce = std::array<std::uint8_t, kLargoNonce>;

// Secrets on the stack are wiped however the function leaves.
template <class T>
struct Borrado {
  T valor{};
  // size() counts elements, so the whole value is wiped only when T holds single bytes.
  ~Borrado() { OPENSSL_cleanse(valor.data(), valor.size()); }
};

struct LiberarCifrado {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cifrado = std::unique_ptr<EVP_CIPHER_CTX, LiberarCifrado>;

KeypairCryptoError descifrado() { return {KeypairCryptoError::Tipo::Descifrado, {}}; }
KeypairCryptoError formato() { return {KeypairCryptoError::Tipo::FormatoInvalido, {}}; }

}  // namespace

std::string mensaje(const KeypairCryptoError& e) {
  switch (e.tipo) {
    case KeypairCryptoError::Tipo::FormatoInvalido: return "format inválido: faltan magic / versión / longitud";
    case KeypairCryptoError::Tipo::Descifrado: return "passphrase incorrecta o cifrado manipulado";
    case KeypairCryptoError::Tipo::Argon2: return "argon2: " + e.detalle;
  }
  return "error de clave";
}

// Folds the result into a bool, so the reason for a refusal is lost to the caller.
bool Did::verify(const ClavePublica& clave, base::VistaBytes mensaje, const Firma& firma) {
  return sorva_core::identity::verify_signature(clave, mensaje, firma).ok();
}

Keypair Keypair::from_seed(const Semilla& semilla) { return Keypair(sorva_core::identity::Keypair::from_seed(semilla)); }

Keypair Keypair::generate() {
  Borrado<Semilla> semilla;
  base::llenar_aleatorio(semilla.valor);
  // The return value is built before the destructor of semilla wipes the seed.
  return from_seed(semilla.valor);
}

base::Resultado<ClaveAes, KeypairCryptoError> derive_aes_key(base::VistaBytes passphrase, const Sal& sal) {
  ClaveAes clave{};
  // Two passes over 19456 KiB with one lane. The blob does not record these costs, so changing
  // them under the same version leaves existing blobs impossible to open.
  const int rc = argon2id_hash_raw(2, 19456, 1, passphrase.data(), passphrase.size(), sal.data(), sal.size(),
                                   clave.data(), clave.size());
  if (rc != ARGON2_OK) return base::fallo(KeypairCryptoError{KeypairCryptoError::Tipo::Argon2, argon2_error_message(rc)});
  return clave;
}

base::Resultado<base::Bytes, KeypairCryptoError> Keypair::encrypt(base::VistaBytes passphrase) const {
  Sal sal;
  Nonce nonce;
  // Salt and nonce are drawn anew on each call, so sealing twice gives different blobs; GCM must
  // not see the same nonce twice under one key.
  base::llenar_aleatorio(sal);
  base::llenar_aleatorio(nonce);
  auto derivada = derive_aes_key(passphrase, sal);
  if (!derivada) return base::fallo(derivada.error());
  Borrado<ClaveAes> clave{*derivada};
  // The result object keeps its own copy of the key, which Borrado does not cover.
  OPENSSL_cleanse(derivada->data(), derivada->size());

  // Must hold 37 bytes of header, the 32-byte seed and the 16-byte tag: 85 in all.
  base::Bytes blob(kLargoBlob);
  std::copy(kMagia.begin(), kMagia.end(), blob.begin());
  blob[8] = kVersion;
  std::copy(sal.begin(), sal.end(), blob.begin() + kSal);
  std::copy(nonce.begin(), nonce.end(), blob.begin() + kNonce);

  const Semilla& semilla = par_.semilla();
  Cifrado ctx(EVP_CIPHER_CTX_new());
  int escrito = 0;
  int final = 0;
  // The order matters: choose the cipher, set the nonce length, then give key and nonce. The tag
  // exists only after the final call, and GCM pads nothing, so that call must add zero bytes.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kLargoNonce, nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, clave.valor.data(), nonce.data()) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), blob.data() + kSellado, &escrito, semilla.data(), semilla.size()) == 1 &&
                  escrito == static_cast<int>(semilla.size()) &&
                  EVP_EncryptFinal_ex(ctx.get(), blob.data() + kSellado + escrito, &final) == 1 && final == 0 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kLargoTag,
                                      blob.data() + kSellado + semilla.size()) == 1;
  if (!ok) return base::fallo(descifrado());
  return blob;
}

base::Resultado<Keypair, KeypairCryptoError> Keypair::decrypt(base::VistaBytes blob, base::VistaBytes passphrase) {
  // The size test runs first, so the magic, the version byte and the salt and nonce copies stay
  // inside the blob. A bad header is refused before the costly key derivation.
  if (blob.size() < kSellado || base::como_texto(blob.first(8)) != kMagia || blob[8] != kVersion) {
    return base::fallo(formato());
  }
  Sal sal;
  Nonce nonce;
  std::copy_n(blob.begin() + kSal, sal.size(), sal.begin());
  std::copy_n(blob.begin() + kNonce, nonce.size(), nonce.begin());
  auto derivada = derive_aes_key(passphrase, sal);
  if (!derivada) return base::fallo(derivada.error());
  Borrado<ClaveAes> clave{*derivada};
  OPENSSL_cleanse(derivada->data(), derivada->size());

  const base::VistaBytes sellado = blob.subspan(kSellado);
  // Without room for the tag nothing can authenticate; a sealed part the cipher cannot take in
  // one call is no key file either.
  if (sellado.size() < kLargoTag || sellado.size() > (1u << 20)) return base::fallo(descifrado());
  // An 85-byte blob leaves 85 - 37 = 48 sealed bytes, of which 48 - 16 = 32 are ciphertext.
  const base::VistaBytes cifrado = sellado.first(sellado.size() - kLargoTag);
  std::array<std::uint8_t, kLargoTag> tag;
  std::copy_n(sellado.end() - kLargoTag, kLargoTag, tag.begin());

  // The plaintext is as long as the ciphertext; only a 32-byte one is a seed.
  struct Claro {
    // Allocated one byte longer than the ciphertext, so it is not empty even when the ciphertext
    // is.
    base::Bytes valor;
    ~Claro() { OPENSSL_cleanse(valor.data(), valor.size()); }
  } claro{base::Bytes(cifrado.size() + 1)};
  Cifrado ctx(EVP_CIPHER_CTX_new());
  int escrito = 0;
  int final = 0;
  // The final call compares the tag, so the tag is set before it. Bytes already written to claro
  // are unauthenticated until ok is true and must not be used earlier.
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kLargoNonce, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, clave.valor.data(), nonce.data()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), claro.valor.data(), &escrito, cifrado.data(), static_cast<int>(cifrado.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kLargoTag, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), claro.valor.data() + escrito, &final) == 1;
  if (!ok) return base::fallo(descifrado());
  // Reached only with a verified tag, so a wrong length here is a format error, not a wrong
  // passphrase.
  if (static_cast<std::size_t>(escrito + final) != sizeof(Semilla)) return base::fallo(formato());
  Borrado<Semilla> semilla;
  std::copy_n(claro.valor.begin(), semilla.valor.size(), semilla.valor.begin());
  return from_seed(semilla.valor);
}

}  // namespace dorsk_core::identity
