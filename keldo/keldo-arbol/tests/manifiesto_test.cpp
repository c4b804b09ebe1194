/*
 * Pins the byte format of manifests and signed manifests, and the text forms of hashes. Encoders
 * are compared with byte sequences written out by hand, decoders are fed broken or hand-built
 * records, and round trips check that the two agree. Many tests start from ejemplo(), whose
 * 56-byte encoding fixes the offsets and sizes they use, so changing it means revising those
 * numbers. Where openssl and b3sum are installed, signatures and hashes are also checked against
 * them.
 */
#include "keldo_arbol/manifiesto.hpp"

#include <gtest/gtest.h>

#include "comun.hpp"

namespace {

using namespace keldo_arbol::manifiesto;
using base::Bytes;
using keldo_core::modelo::Codificacion;

// A hash of 32 equal bytes: easy to find in an encoding, and ordered by `b`.
Hash lleno(std::uint8_t b) {
  Hash h;
  h.bytes.fill(b);
  return h;
}

// Offsets in the encoding: tree name 0 to 1, entry count 2, path 3 to 5, hash 6 to 37, size 38,
// type 39 to 49, variant count 50, time 53, and at 54 the byte that tells whether a base follows.
Manifiesto ejemplo() {
  Manifiesto m;
  m.arbol = "a";
  m.entradas["/i"] = {lleno(0x11), 5, "text/plain", {}};
  m.tiempo = 1;
  return m;
}

// On failure the output is prefixed, so it cannot be parsed as a hash, yet it still shows up in
// the test's message.
std::string correr(const std::string& orden) {
  auto e = base::prueba::ejecutar(orden);
  return e.codigo == 0 ? e.salida : "fallo: " + e.salida;
}

bool hay(const std::string& programa) {
  return base::prueba::ejecutar("command -v " + programa + " >/dev/null").codigo == 0;
}

TEST(Manifiesto, EncodesByteForByte) {
  Manifiesto vacio;
  vacio.arbol = "a";
  // After the tree name each empty or absent field takes one zero byte.
  EXPECT_EQ(vacio.bytes(), (Bytes{0x01, 0x61, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

  Bytes esperado{0x01, 0x61, 0x01, 0x02, 0x2F, 0x69};
  esperado.insert(esperado.end(), 32, 0x11);
  esperado.push_back(0x05);
  esperado.push_back(0x0A);
  for (char c : std::string_view("text/plain")) esperado.push_back(static_cast<std::uint8_t>(c));
  esperado.insert(esperado.end(), {0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
  ASSERT_EQ(esperado.size(), 56u);
  EXPECT_EQ(ejemplo().bytes(), esperado);

  // A time of 128 takes two bytes; a present base takes 33 bytes where none took 1.
  Manifiesto m = ejemplo();
  m.tiempo = 128;
  m.base = lleno(0x22);
  EXPECT_EQ(m.bytes().size(), 56u + 1 + 32);
  EXPECT_EQ(*Manifiesto::deserialize(m.bytes()), m);

  m.entradas["/i"].variantes = {{Codificacion::Gzip, lleno(0x33), 300}};
  Bytes con_variante = m.bytes();
  EXPECT_EQ(*Manifiesto::deserialize(con_variante), m);
  // count 1, encoding index 1, the hash, then 300 as 0xAC 0x02
  Bytes cola{0x01, 0x01};
  cola.insert(cola.end(), 32, 0x33);
  // 300 is 2 * 128 + 44: the low seven bits go first with the continuation bit set, 44 + 0x80 =
  // 0xAC, then 0x02.
  cola.insert(cola.end(), {0xAC, 0x02});
  EXPECT_NE(std::search(con_variante.begin(), con_variante.end(), cola.begin(), cola.end()), con_variante.end());
}

TEST(Manifiesto, WritesPathsInByteOrder) {
  Manifiesto m;
  for (const char* ruta : {"/a0", "/a/b", "/a", "/A"}) m.entradas[ruta] = {};
  Bytes b = m.bytes();
  std::string texto(b.begin(), b.end());
  std::size_t antes = 0;
  // Each needle includes its length byte; without it "/a" would also be found inside "/a/b" and a
  // missing path could go unnoticed. 'A' sorts before 'a', and "/a/b" before "/a0" because '/' is
  // 0x2F and '0' is 0x30.
  for (std::string_view ruta : {"\x02/A", "\x02/a", "\x04/a/b", "\x03/a0"}) {
    std::size_t donde = texto.find(ruta);
    ASSERT_NE(donde, std::string::npos) << ruta;
    EXPECT_GE(donde, antes) << ruta;
    antes = donde;
  }
}

TEST(Manifiesto, RefusesBrokenInputAndIgnoresTrailingBytes) {
  Bytes bueno = ejemplo().bytes();
  auto cambiado = [&](std::size_t i, std::uint8_t b) {
    Bytes c = bueno;
    c[i] = b;
    return c;
  };
  Bytes con_variante_rara = bueno;
  con_variante_rara[50] = 0x01;                                    // one variant…
  con_variante_rara.insert(con_variante_rara.begin() + 51, 0x02);  // …of encoding index 2
  Bytes varint_largo{0x01, 0x61, 0x00, 0x00, 0x00};
  // Nine bytes of 0xFF carry 63 bits and all ask for another byte. Only one bit of a 64-bit number
  // is left for the tenth, so 0x02 there overflows.
  varint_largo.insert(varint_largo.end(), 9, 0xFF);
  varint_largo.push_back(0x02);  // a tenth byte above 1

  struct Caso {
    const char* que;
    Bytes bytes;
  };
  // Index 1 is the single letter of the tree name and index 54 the base's option byte, where only
  // 0 and 1 have a meaning.
  for (const Caso& c : std::initializer_list<Caso>{{"truncated", Bytes(bueno.begin(), bueno.end() - 1)},
                                                   {"empty", {}},
                                                   {"option byte 2", cambiado(54, 0x02)},
                                                   {"not UTF-8", cambiado(1, 0xFF)},
                                                   {"encoding index 2", con_variante_rara},
                                                   {"eleven-byte time", varint_largo}}) {
    EXPECT_FALSE(Manifiesto::deserialize(c.bytes).ok()) << c.que;
  }
  Bytes con_cola = bueno;
  con_cola.push_back(0xFF);
  // The extra byte is dropped, not kept, so encoding a decoded manifest need not give back the
  // bytes that were read.
  EXPECT_EQ(*Manifiesto::deserialize(con_cola), ejemplo());
}

// Truncated and mutated records through both readers: refusals are fine, crashes are not
// (run under the sanitizers), and whatever decodes encodes again.
TEST(Manifiesto, MutatedInputNeverCrashesTheReaders) {
  Manifiesto m = ejemplo();
  // Together with the lines below, fills the optional parts too, so that mutations can land in
  // variants, lists and the base.
  m.entradas["/b"] = {lleno(2), 300, "text/css", {{Codificacion::Zstd, lleno(3), 200}}};
  m.inmutables = {"/assets/*"};
  m.cabeceras = {{"*", "X-A", "1"}};
  m.base = lleno(4);
  Bytes bueno = firmar(m, prueba::semilla(1)).bytes();
  std::uint32_t x = 1;
  // A fixed start makes each run try the same inputs, so a failure can be repeated.
  auto azar = [&] { return x = x * 1664525 + 1013904223; };
  for (int i = 0; i < 20000; ++i) {
    // The length runs from 0 to the full size, both included; then up to three bytes are
    // overwritten.
    Bytes b(bueno.begin(), bueno.begin() + static_cast<std::ptrdiff_t>(azar() % (bueno.size() + 1)));
    for (int j = static_cast<int>(azar() % 4); j > 0 && !b.empty(); --j) b[azar() % b.size()] = azar() >> 24;
    if (auto f = Firmado::deserialize(b)) {
      EXPECT_EQ(*Firmado::deserialize(f->bytes()), *f);
      if (auto leido = Manifiesto::deserialize(f->manifiesto)) {
        EXPECT_EQ(*Manifiesto::deserialize(leido->bytes()), *leido);
      }
    }
    (void)Manifiesto::deserialize(b);
  }
}

TEST(Manifiesto, ARepeatedPathKeepsTheLastEntry) {
  // Written by hand because the map in Manifiesto cannot hold the same path twice.
  base::binario::Escritor e;
  e.texto("a");
  e.cuenta(2);
  Entrada primera{lleno(1), 1, "x", {}}, segunda{lleno(2), 2, "y", {}};
  e.texto("/p");
  primera.escribir(e);
  e.texto("/p");
  segunda.escribir(e);
  // Zeros for the empty fields after the entries; bytes beyond the last field are ignored.
  for (int i = 0; i < 6; ++i) e.byte(0);
  auto m = Manifiesto::deserialize(e.datos());
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->entradas.size(), 1u);
  EXPECT_EQ(m->entradas.at("/p"), segunda);
}

TEST(Manifiesto, BlobsAreSortedAndUnique) {
  Manifiesto m;
  m.entradas["/z"] = {lleno(0x05), 1, "", {{Codificacion::Zstd, lleno(0x01), 1}}};
  m.entradas["/a"] = {lleno(0x09), 1, "", {{Codificacion::Gzip, lleno(0x05), 1}}};
  m.entradas["/b"] = {lleno(0x09), 1, "", {}};
  // Five references, from entries and variants alike, come down to three distinct hashes.
  EXPECT_EQ(m.blobs(), (std::vector<Hash>{lleno(0x01), lleno(0x05), lleno(0x09)}));
}

TEST(Firmado, EncodesAndRefusesOtherSignatureLengths) {
  Firmado f = firmar(ejemplo(), prueba::semilla(7));
  Bytes b = f.bytes();
  // Length of the manifest, the manifest, the key, length of the signature, the signature: 154
  // bytes in all.
  ASSERT_EQ(b.size(), 1u + 56 + 32 + 1 + 64);
  EXPECT_EQ(b[0], 56);
  EXPECT_EQ(Bytes(b.begin() + 1, b.begin() + 57), ejemplo().bytes());
  EXPECT_EQ(b[57 + 32], 0x40);
  EXPECT_EQ(*Firmado::deserialize(b), f);
  // The hash covers the manifest alone, so signing it with another key does not change its name.
  EXPECT_EQ(f.hash(), Hash::de(ejemplo().bytes()));

  // Keeps indexes 0 to 88, everything before the signature's length. The new length is then
  // followed by exactly that many bytes, so the refusal is about the length and not about
  // truncation.
  Bytes corta(b.begin(), b.begin() + 89);
  corta.push_back(0x3F);
  corta.insert(corta.end(), 63, 0xAA);
  EXPECT_EQ(Firmado::deserialize(corta).error(), base::binario::ErrorBinario::LargoInvalido);
  Bytes larga(b.begin(), b.begin() + 89);
  larga.push_back(0x41);
  larga.insert(larga.end(), 65, 0xAA);
  EXPECT_EQ(Firmado::deserialize(larga).error(), base::binario::ErrorBinario::LargoInvalido);
}

TEST(Firmado, SigningIsDeterministicAndVerifies) {
  Firmado a = firmar(ejemplo(), prueba::semilla(7)), b = firmar(ejemplo(), prueba::semilla(7));
  EXPECT_EQ(a.firma, b.firma);
  EXPECT_EQ(a.clave, clave_publica(prueba::semilla(7)));
  EXPECT_TRUE(sorva_core::identity::verify_signature(a.clave, mensaje(a.manifiesto), a.firma).ok());
  // The domain prefix is part of what is signed.
  EXPECT_FALSE(sorva_core::identity::verify_signature(a.clave, a.manifiesto, a.firma).ok());
  Bytes m = mensaje(base::vista("x"));
  // The explicit 16 is needed because the prefix ends in a zero byte: 14 characters, the zero,
  // then "x".
  EXPECT_EQ(std::string(m.begin(), m.end()), std::string("keldo-arbol-v1\0x", 16));
}

TEST(Firmado, OpensslVerifiesTheSignature) {
  if (!hay("openssl")) GTEST_SKIP() << "openssl is not installed";
  prueba::Carpeta dir;
  Firmado f = firmar(ejemplo(), prueba::semilla(9));
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte header, then the 32 bytes.
  std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
  der.append(f.clave.begin(), f.clave.end());
  prueba::escribir(dir / "pub.der", der);
  Bytes m = mensaje(f.manifiesto);
  prueba::escribir(dir / "msg", base::como_texto(m));
  prueba::escribir(dir / "sig", std::string(f.firma.begin(), f.firma.end()));
  std::string orden = "openssl pkeyutl -verify -pubin -keyform DER -inkey " + (dir / "pub.der").string() +
                      " -rawin -in " + (dir / "msg").string() + " -sigfile " + (dir / "sig").string() + " 2>&1";
  EXPECT_NE(correr(orden).find("Signature Verified Successfully"), std::string::npos) << correr(orden);
  // Key and signature files stay the same, so the missing 15 bytes are the only reason for the
  // refusal.
  prueba::escribir(dir / "msg", std::string(m.begin() + 15, m.end()));  // without the prefix
  EXPECT_EQ(correr(orden).find("Signature Verified Successfully"), std::string::npos);
}

TEST(Hash, TextForms) {
  EXPECT_EQ(Hash{}.hex(), std::string(64, '0'));
  // Surrounding white space is accepted, including the newline that command output ends with.
  EXPECT_EQ(Hash::desde_hex(std::string(64, '0') + "\n"), Hash{});
  std::string mezcla = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  ASSERT_TRUE(Hash::desde_hex(mezcla));
  EXPECT_EQ(Hash::desde_hex(mezcla)->hex(), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  EXPECT_EQ(Hash::desde_hex("\u00A0 " + mezcla + "\u3000"), Hash::desde_hex(mezcla));
  for (const std::string& malo :
       {std::string(63, '0'), std::string(65, '0'), std::string(31, '0') + " " + std::string(32, '0'),
        std::string(63, '0') + "g", std::string()}) {
    EXPECT_FALSE(Hash::desde_hex(malo)) << malo;
  }
  std::ostringstream os;
  // The width of 80 adds no padding to the 64 digits.
  os << std::setw(80) << lleno(0xAB);
  EXPECT_EQ(os.str(), lleno(0xAB).hex());
}

TEST(Hash, OfABlobEqualsB3sum) {
  if (!hay("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  prueba::Carpeta dir;
  std::string contenido;
  // Far beyond the 1024-byte chunks of BLAKE3, so the joining of chunks is covered as well; 7 is
  // odd, so all 256 byte values occur.
  for (int i = 0; i < 100000; ++i) contenido.push_back(static_cast<char>(i * 7));
  for (std::string_view c : {std::string_view(), std::string_view("hola"), std::string_view(contenido)}) {
    prueba::escribir(dir / "f", c);
    std::string salida = correr("b3sum --no-names " + (dir / "f").string());
    EXPECT_EQ(Hash::desde_hex(salida), Hash::de(base::vista(c))) << salida;
  }
}

}  // namespace
