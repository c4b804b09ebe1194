/*
 * Loads and saves an identity keypair as a passphrase-encrypted file. Loading reads the bytes and
 * then decrypts them; saving encrypts first and then replaces the file. File and cryptographic
 * failures come back under separate kinds, so a caller can tell an unreadable file from a failed
 * decryption.
 */
#include "dorsk_store/keypair_file.hpp"

#include <cerrno>
#include <cstring>

namespace dorsk_store::keypair_file {

namespace {

KeypairFileError io(const base::ErrorSistema& e) { return {KeypairFileError::Tipo::Io, base::mensaje(e)}; }

KeypairFileError crypto(const dorsk_core::identity::KeypairCryptoError& e) {
  return {KeypairFileError::Tipo::Crypto, dorsk_core::identity::mensaje(e)};
}

}  // namespace

std::string mensaje(const KeypairFileError& e) {
  return (e.tipo == KeypairFileError::Tipo::Io ? "io: " : "crypto: ") + e.texto;
}

base::Resultado<dorsk_core::identity::Keypair, KeypairFileError> load(const std::filesystem::path& ruta,
                                                                     std::string_view passphrase) {
  auto blob = base::leer_archivo(ruta);
  if (!blob) return base::fallo(io(blob.error()));
  auto par = dorsk_core::identity::Keypair::decrypt(*blob, base::vista(passphrase));
  if (!par) return base::fallo(crypto(par.error()));
  return std::move(par).valor();
}

base::Resultado<void, KeypairFileError> save(const dorsk_core::identity::Keypair& par,
                                             const std::filesystem::path& ruta, std::string_view passphrase) {
  auto blob = par.encrypt(base::vista(passphrase));
  if (!blob) return base::fallo(crypto(blob.error()));
  // Encryption has succeeded by now, so a crypto failure leaves an existing file as it was. Mode
  // 0600 lets the owner alone read and write.
  if (auto r = base::reemplazar_archivo(ruta, *blob, 0600); !r) return base::fallo(io(r.error()));
  return {};
}

}  // namespace dorsk_store::keypair_file
