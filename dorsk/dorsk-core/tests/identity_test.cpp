/*
 * Checks signing keys, signature verification, and the encrypted key file that holds a key's seed.
 * Fixed seeds make the expected keys reproducible, and most key file tests start from one shared
 * 85-byte blob that they open, copy and alter, or take apart. The blob is the 8-byte magic, a
 * version byte, 16 bytes of salt, 12 of nonce, 32 of ciphertext and 16 of tag. The derivation and
 * the cipher are also compared with the `argon2` and `node` programs, which must be installed for
 * that test to pass.
 */
#include <gtest/gtest.h>

#include "base/codificacion.hpp"
#include "base/prueba.hpp"
#include "dorsk_core/attestation.hpp"
#include "dorsk_core/identity.hpp"
#include "dorsk_core/retraction.hpp"

namespace {

using dorsk_core::identity::Did;
using dorsk_core::identity::Keypair;
using dorsk_core::identity::KeypairCryptoError;
using Tipo = KeypairCryptoError::Tipo;

// Every byte gets the same value, so equal arguments give equal keys and different ones give
// different seeds.
dorsk_core::identity::Semilla semilla(std::uint8_t b) {
  dorsk_core::identity::Semilla s;
  s.fill(b);
  return s;
}

const base::VistaBytes kPass = base::vista("correcta horse");

// One blob shared by the table below: every encryption costs an Argon2id run.
const base::Bytes& blob() {
  // Built on the first call and then shared as a constant, so a test that alters bytes must work
  // on its own copy. Seed 7 is the one the tests expect to get back.
  static const base::Bytes b = Keypair::from_seed(semilla(7)).encrypt(kPass).valor();
  return b;
}

TEST(Keypair, SameSeedSameKeyAndSignatures) {
  const Keypair a = Keypair::from_seed(semilla(1));
  const Keypair b = Keypair::from_seed(semilla(1));
  EXPECT_EQ(a.clave_publica(), b.clave_publica());
  // Signing takes no fresh randomness: the same key and message give the same signature. Only
  // `generate` must differ from call to call.
  EXPECT_EQ(a.sign(base::vista("m")), b.sign(base::vista("m")));
  EXPECT_NE(Keypair::generate().clave_publica(), Keypair::generate().clave_publica());
}

TEST(Did, VerifiesOnlyTheSignersOwnSignatureOfThatMessage) {
  const Keypair a = Keypair::from_seed(semilla(1));
  const Keypair otro = Keypair::from_seed(semilla(2));
  const auto firma = a.sign(base::vista("mensaje"));
  // Each refused case breaks one link: one letter of the message, the public key, or the message
  // that the signature was made for.
  EXPECT_TRUE(Did::verify(a.clave_publica(), base::vista("mensaje"), firma));
  EXPECT_FALSE(Did::verify(a.clave_publica(), base::vista("mensajE"), firma));
  EXPECT_FALSE(Did::verify(otro.clave_publica(), base::vista("mensaje"), firma));
  EXPECT_FALSE(Did::verify(otro.clave_publica(), base::vista("mensaje"), otro.sign(base::vista("otro"))));
  // y = 2 is not on the curve.
  dorsk_core::identity::ClavePublica fuera{};
  // The remaining bytes are zero, so this byte alone sets y. Verification has to answer false for
  // such a key rather than fail in another way.
  fuera[0] = 2;
  EXPECT_FALSE(Did::verify(fuera, base::vista("mensaje"), firma));
}

TEST(KeyFile, OpensWithItsPassphraseAndEveryEncryptionDiffers) {
  ASSERT_EQ(blob().size(), 85u);
  EXPECT_EQ(base::como_texto(base::VistaBytes(blob()).first(9)), std::string_view("DORSKKEY\x01", 9));
  auto abierto = Keypair::decrypt(blob(), kPass);
  ASSERT_TRUE(abierto.ok());
  EXPECT_EQ(abierto->clave_publica(), Keypair::from_seed(semilla(7)).clave_publica());

  // Seed and passphrase are the same as in the shared blob, so the difference can only stem from
  // the salt, the nonce and what depends on them. Both blobs must still open to the same key.
  auto otro = Keypair::from_seed(semilla(7)).encrypt(kPass);
  ASSERT_TRUE(otro.ok());
  EXPECT_NE(*otro, blob());
  EXPECT_EQ(Keypair::decrypt(*otro, kPass)->clave_publica(), abierto->clave_publica());
}

TEST(KeyFile, RefusesWhatIsNotItsFormatBeforeAnyDerivation) {
  struct Caso {
    std::string nombre;
    base::Bytes bytes;
  };
  base::Bytes magia = blob();
  magia[0] = 'X';
  base::Bytes version = blob();
  version[8] = 2;
  // 36 bytes hold the magic, the version, the salt and 11 of the 12 nonce bytes, one short of a
  // full header. All four cases must give the same error and the same text.
  for (const Caso& c : std::vector<Caso>{{"36 bytes", base::Bytes(blob().begin(), blob().begin() + 36)},
                                         {"magic", magia},
                                         {"version 2", version},
                                         {"vacío", {}}}) {
    auto r = Keypair::decrypt(c.bytes, kPass);
    ASSERT_FALSE(r.ok()) << c.nombre;
    EXPECT_EQ(r.error().tipo, Tipo::FormatoInvalido) << c.nombre;
    EXPECT_EQ(dorsk_core::identity::mensaje(r.error()), "format inválido: faltan magic / versión / longitud");
  }
}

TEST(KeyFile, AnyChangedByteOrWrongPassphraseFailsToOpen) {
  std::vector<std::pair<std::string, base::Bytes>> casos;
  // The positions are the first and last byte of each field: 9 and 24, 25 and 36, 37 and 68, 69
  // and 84. Flipping a single bit in any of them must be noticed.
  for (std::size_t pos : {9u, 24u, 25u, 36u, 37u, 68u, 69u, 84u}) {  // salt, nonce, ciphertext, tag
    base::Bytes b = blob();
    b[pos] ^= 0x01;
    casos.emplace_back("byte " + std::to_string(pos), b);
  }
  // An extra byte is reported as a decryption failure, not as a bad format, because the header is
  // still intact.
  base::Bytes largo = blob();
  largo.push_back(0);
  casos.emplace_back("85 + 1", largo);
  for (const auto& [nombre, b] : casos) {
    auto r = Keypair::decrypt(b, kPass);
    ASSERT_FALSE(r.ok()) << nombre;
    EXPECT_EQ(r.error().tipo, Tipo::Descifrado) << nombre;
  }
  auto r = Keypair::decrypt(blob(), base::vista("correcta horsE"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(dorsk_core::identity::mensaje(r.error()), "passphrase incorrecta o cifrado manipulado");
}

TEST(KeyFile, DerivationMatchesTheArgon2ToolAndTheBlobOpensInNode) {
  // Exactly 16 characters, the size of the salt, so the same text can serve as the command's salt
  // argument.
  const std::string sal_texto = "salsalsalsalsal!";
  dorsk_core::identity::Sal sal;
  std::copy(sal_texto.begin(), sal_texto.end(), sal.begin());
  auto clave = dorsk_core::identity::derive_aes_key(kPass, sal);
  ASSERT_TRUE(clave.ok());
  // `printf %s` adds no line feed, which would otherwise become part of the passphrase. The
  // command prints the raw hash in hex and ends the line, hence the "\n" in the comparison.
  auto argon2 = base::prueba::ejecutar("printf %s 'correcta horse' | argon2 " + sal_texto +
                                       " -id -t 2 -k 19456 -p 1 -l 32 -r");
  ASSERT_EQ(argon2.codigo, 0);
  EXPECT_EQ(argon2.salida, base::hex(*clave) + "\n");

  // Node opens our blob under the key derived from its salt, and finds the seed.
  const base::VistaBytes b = blob();
  dorsk_core::identity::Sal sal_blob;
  std::copy_n(b.begin() + 9, 16, sal_blob.begin());
  auto clave_blob = dorsk_core::identity::derive_aes_key(kPass, sal_blob);
  ASSERT_TRUE(clave_blob.ok());
  // The script uses single quotes only, since the shell command wraps it in double quotes. The
  // slices follow the layout: nonce at 25, ciphertext at 37, tag at 69. `final()` throws if the
  // tag does not match, which makes the exit code non-zero.
  const std::string js =
      "const c=require('crypto');const d=c.createDecipheriv('aes-256-gcm',Buffer.from('" + base::hex(*clave_blob) +
      "','hex'),Buffer.from('" + base::hex(b.subspan(25, 12)) + "','hex'));d.setAuthTag(Buffer.from('" +
      base::hex(b.subspan(69, 16)) + "','hex'));process.stdout.write(Buffer.concat([d.update(Buffer.from('" +
      base::hex(b.subspan(37, 32)) + "','hex')),d.final()]).toString('hex'))";
  auto node = base::prueba::ejecutar("node -e \"" + js + "\"");
  ASSERT_EQ(node.codigo, 0);
  EXPECT_EQ(node.salida, base::hex(semilla(7)));
}

TEST(Errores, ShowTheirTexts) {
  EXPECT_EQ(dorsk_core::identity::mensaje(KeypairCryptoError{Tipo::Argon2, "Salt is too short"}),
            "argon2: Salt is too short");
  EXPECT_EQ(dorsk_core::attestation::mensaje(dorsk_core::attestation::AttestationError::FirmaInvalida),
            "firma de la atestación no verifica");
  EXPECT_EQ(dorsk_core::retraction::mensaje(dorsk_core::retraction::RetractionError::FirmaInvalida),
            "firma de la retracción no verifica");
}

}  // namespace
