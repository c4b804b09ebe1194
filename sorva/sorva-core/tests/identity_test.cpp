/*
 * Checks the signatures against the RFC's published vectors, against altered keys, messages and
 * signatures, and against the openssl command line where it is installed. The hex helpers turn
 * literals into the arrays the API takes, and the vector table also lends its seeds to later
 * tests. The point check is tested directly as well as through verify_signature, because it
 * decides which of the two errors a caller sees. Only the command-line test touches the disk, in a
 * directory its fixture creates and removes.
 */
#include "sorva_core/identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "punto.hpp"

namespace {

using namespace sorva_core::identity;

// Bad hex or a wrong length fails the test but still returns zeros: ASSERT cannot be used in a
// function that returns a value.
template <std::size_t N>
std::array<std::uint8_t, N> arreglo(std::string_view hex) {
  auto b = base::desde_hex(hex);
  EXPECT_TRUE(b.ok() && b->size() == N) << hex;
  std::array<std::uint8_t, N> a{};
  if (b.ok() && b->size() == N) std::copy(b->begin(), b->end(), a.begin());
  return a;
}

// Bad hex gives empty bytes with no failure reported here, unlike arreglo, so pass only valid
// literals.
base::Bytes bytes(std::string_view hex) { return base::desde_hex(hex).valor_o(base::Bytes{}); }

// All four are hex. The message may be empty and varies in length; the others are 32, 32 and 64
// bytes once decoded.
struct Vector {
  std::string_view semilla, publica, mensaje, firma;
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
const Vector kVectores[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
     "e24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
     "aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
     "28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce"
     "80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac"
     "17ad9bef1177331a704"},
};

// Derived values are compared with the published ones, then both sets are verified. EXPECT lets
// the test go on, so the last line still tests the verifier alone when the signer is wrong.
TEST(Ed25519, MatchesRfc8032Vectors) {
  for (const Vector& v : kVectores) {
    const Keypair par = Keypair::from_seed(arreglo<32>(v.semilla));
    EXPECT_EQ(base::hex(par.clave_publica()), v.publica);
    const base::Bytes mensaje = bytes(v.mensaje);
    const Firma firma = par.sign(mensaje);
    EXPECT_EQ(base::hex(firma), v.firma);
    EXPECT_TRUE(verify_signature(par.clave_publica(), mensaje, firma).ok()) << v.publica;
    EXPECT_TRUE(verify_signature(arreglo<32>(v.publica), mensaje, arreglo<64>(v.firma)).ok());
  }
}

// A copy and a pair rebuilt from the seed must sign identically. After that one thing changes at a
// time, the message, the signature or the key, and each change must give BadSignature.
TEST(Ed25519, SignsDeterministicallyAndRefusesAnyChange) {
  const Keypair par = Keypair::from_seed(arreglo<32>(kVectores[2].semilla));
  const Keypair copia = par;
  const base::Bytes mensaje = bytes("0001020304");
  const Firma firma = par.sign(mensaje);
  EXPECT_EQ(copia.sign(mensaje), firma);
  EXPECT_EQ(Keypair::from_seed(par.semilla()).sign(mensaje), firma);

  base::Bytes otro = mensaje;
  otro[3] ^= 0x10;
  EXPECT_EQ(verify_signature(par.clave_publica(), otro, firma).error(), ErrorFirma::BadSignature);
  Firma tocada = firma;
  // S starts at byte 32, so byte 40 lies in S and R stays intact.
  tocada[40] ^= 0x01;
  EXPECT_EQ(verify_signature(par.clave_publica(), mensaje, tocada).error(), ErrorFirma::BadSignature);
  const Keypair ajeno = Keypair::from_seed(arreglo<32>(kVectores[1].semilla));
  EXPECT_EQ(verify_signature(ajeno.clave_publica(), mensaje, firma).error(), ErrorFirma::BadSignature);
  // S + L is the same scalar but not canonical: RFC 8032 refuses it, so signatures stay unmalleable.
  const auto orden = arreglo<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  Firma maleada = firma;
  unsigned acarreo = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Little-endian addition with carry, where acarreo holds first the sum and then what passes to
    // the next byte. If the first byte of S were 0x20, 0x20 + 0xed = 0x10d would store 0x0d and
    // carry 1. Nothing is left over at the end: S is below L, so the sum is below 2L and fits in
    // 32 bytes.
    acarreo += maleada[32 + i] + orden[i];
    maleada[32 + i] = static_cast<std::uint8_t>(acarreo);
    acarreo >>= 8;
  }
  EXPECT_EQ(verify_signature(par.clave_publica(), mensaje, maleada).error(), ErrorFirma::BadSignature);
}

// Each row is checked twice: by the point check alone, and by which error verify_signature gives.
// The signature is all zeros, so it must fail even for a good key.
TEST(Ed25519, RefusesKeysThatAreNoPoint) {
  const Firma firma{};
  struct Caso {
    std::string_view clave;
    bool punto;
  };
  for (const Caso& c : std::initializer_list<Caso>{
           // y = 2 has no x on the curve.
           {"0200000000000000000000000000000000000000000000000000000000000000", false},
           // y = p, not reduced below the field prime.
           {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
           // y = 1 gives x = 0, which has no negative form.
           {"0100000000000000000000000000000000000000000000000000000000000080", false},
           // The neutral point (small order) is a point: refused only by the signature check.
           {"0100000000000000000000000000000000000000000000000000000000000000", true},
           {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", true},
       }) {
    const ClavePublica clave = arreglo<32>(c.clave);
    EXPECT_EQ(es_punto_valido(clave), c.punto) << c.clave;
    // With the neutral key and S = 0 the equation calls for R to be the neutral point, encoded as
    // 01 and then zeros. R here is all zeros, so the key passes and the signature does not.
    EXPECT_EQ(verify_signature(clave, bytes("61"), firma).error(),
              c.punto ? ErrorFirma::BadSignature : ErrorFirma::InvalidKey)
        << c.clave;
  }
}

TEST(Ed25519, PointCheckAgreesWithTheCurveEquation) {
  // Whether (y^2 - 1) / (d y^2 + 1) is a square mod p, worked out apart for small y.
  const std::set<int> sin_punto = {2, 7, 8, 11, 12, 13, 17};
  // The key is little-endian, so a y below 20 fits in byte 0 and the sign bit stays clear. Seven
  // values have no point, and the other 13 must be accepted. y = 1 is among them: it gives x = 0,
  // which is valid without the sign bit.
  for (int y = 0; y < 20; ++y) {
    ClavePublica clave{};
    clave[0] = static_cast<std::uint8_t>(y);
    EXPECT_EQ(es_punto_valido(clave), !sin_punto.contains(y)) << y;
  }
  // Every derived key is a point, and so is its negation (the sign bit flipped).
  for (std::uint8_t n = 0; n < 50; ++n) {
    Semilla semilla{};
    semilla.fill(n);
    ClavePublica clave = Keypair::from_seed(semilla).clave_publica();
    EXPECT_TRUE(es_punto_valido(clave));
    // The curve equation holds only x squared, so -x fits wherever x does. Only x = 0 would be
    // refused once flipped, and none of these 50 keys has it.
    clave[31] ^= 0x80;
    EXPECT_TRUE(es_punto_valido(clave));
  }
}

TEST(Ed25519, AcceptsSmallOrderPointsAsOrdinaryVerificationDoes) {
  // Key and R both the neutral point with S = 0 satisfy [S]B = R + [k]A for every message.
  const ClavePublica neutro = arreglo<32>("0100000000000000000000000000000000000000000000000000000000000000");
  Firma firma{};
  // Makes R the encoding of y = 1. Any multiple of the neutral key is neutral too, so the hash of
  // the message has no effect and any other text would verify as well.
  firma[0] = 1;
  EXPECT_TRUE(verify_signature(neutro, bytes("68656c6c6f"), firma).ok());
}

// The id must survive a round trip as exactly its 32 bytes; a length prefix would break the
// comparison with the raw bytes.
TEST(IdentityIdTest, IsBlake3OfThePublicKeyAndSerializesRaw) {
  const Keypair par = Keypair::from_seed(arreglo<32>(kVectores[0].semilla));
  const IdentityId id = IdentityId::from_public_key(par.clave_publica());
  EXPECT_EQ(id.bytes, base::blake3::hash(par.clave_publica()));

  base::binario::Escritor e;
  id.escribir(e);
  EXPECT_EQ(e.datos(), base::Bytes(id.bytes.begin(), id.bytes.end()));
  base::binario::Lector l(e.datos());
  auto leido = IdentityId::leer(l);
  ASSERT_TRUE(leido.ok());
  EXPECT_EQ(*leido, id);

  // One byte short: the reader must report truncation, not return a partly filled id.
  base::binario::Lector corto(base::VistaBytes(e.datos()).first(31));
  EXPECT_EQ(IdentityId::leer(corto).error(), base::binario::ErrorBinario::Truncado);
}

// The same signatures as the openssl command line: ours verify there and its verify here.
class ConOpenssl : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here prevents the test body from running, but TearDown is still called.
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl not installed";
    // The process id keeps test runs going on at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("sorva-openssl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // dir_ is still empty when SetUp skipped, and then there is nothing to remove.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Writes prefix and content back to back, so a DER header and a raw key make one key file. An
  // empty prefix writes the content alone. An existing file is replaced, which lets each round of
  // the loop reuse the names.
  void escribir(const std::string& nombre, base::VistaBytes prefijo, base::VistaBytes contenido) {
    std::ofstream f(dir_ / nombre, std::ios::binary);
    f.write(reinterpret_cast<const char*>(prefijo.data()), static_cast<std::streamsize>(prefijo.size()));
    f.write(reinterpret_cast<const char*>(contenido.data()), static_cast<std::streamsize>(contenido.size()));
  }
  // A file that cannot be opened reads as empty, so callers must check the size.
  base::Bytes leer(const std::string& nombre) {
    std::ifstream f(dir_ / nombre, std::ios::binary);
    return base::Bytes(std::istreambuf_iterator<char>(f), {});
  }
  // Returns 0 only when the command succeeds. The cd lets the arguments use bare file names, and
  // -rawin hands over the message itself instead of a digest, as Ed25519 requires.
  int openssl(const std::string& argumentos) {
    return std::system(("cd '" + dir_.string() + "' && openssl pkeyutl -rawin " + argumentos + " 2>/dev/null >/dev/null").c_str());
  }

  std::filesystem::path dir_;
};

TEST_F(ConOpenssl, AgreesWithPkeyutl) {
  // DER prefixes of a PKCS#8 Ed25519 private key and of a SubjectPublicKeyInfo.
  const base::Bytes pkcs8 = bytes("302e020100300506032b657004220420");
  const base::Bytes spki = bytes("302a300506032b6570032100");
  for (std::uint8_t semilla_byte : {0x01, 0x7f, 0xfe}) {
    Semilla semilla;
    // The product is cut to one byte, so the seeds vary along their length: 0x7f gives 127, 254,
    // then 381 - 256 = 125.
    for (std::size_t i = 0; i < semilla.size(); ++i) semilla[i] = static_cast<std::uint8_t>(semilla_byte * (i + 1));
    const Keypair par = Keypair::from_seed(semilla);
    // openssl 3.0 cannot sign an empty message in one shot, so every message has bytes.
    const std::string texto = "mensaje " + std::to_string(semilla_byte) + std::string(300, 'x');
    escribir("clave.der", pkcs8, semilla);
    escribir("publica.der", spki, par.clave_publica());
    escribir("mensaje", {}, base::vista(texto));
    escribir("nuestra.sig", {}, par.sign(base::vista(texto)));

    // ASSERT, because the lines below read the file this command writes.
    ASSERT_EQ(openssl("-sign -inkey clave.der -keyform DER -in mensaje -out suya.sig"), 0);
    const base::Bytes suya = leer("suya.sig");
    // Must stop the test on any other size: the copy below writes into a fixed 64-byte array.
    ASSERT_EQ(suya.size(), 64u);
    Firma firma;
    std::copy(suya.begin(), suya.end(), firma.begin());
    // Comparing bytes is possible because Ed25519 has no random part: two correct signers give the
    // same signature.
    EXPECT_EQ(firma, par.sign(base::vista(texto)));
    EXPECT_TRUE(verify_signature(par.clave_publica(), base::vista(texto), firma).ok());
    EXPECT_EQ(openssl("-verify -pubin -inkey publica.der -keyform DER -in mensaje -sigfile nuestra.sig"), 0);

    Firma mala = firma;
    // Byte 5 belongs to R. Both verifiers must refuse the changed signature, which shows that the
    // earlier successes were not given to just anything.
    mala[5] ^= 0x80;
    escribir("mala.sig", {}, mala);
    EXPECT_NE(openssl("-verify -pubin -inkey publica.der -keyform DER -in mensaje -sigfile mala.sig"), 0);
    EXPECT_FALSE(verify_signature(par.clave_publica(), base::vista(texto), mala).ok());
  }
}

}  // namespace
