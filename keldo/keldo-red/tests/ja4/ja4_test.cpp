/*
 * Checks the JA4 fingerprint of ClientHello messages and the helpers it is made of. Hand-built
 * hellos go through `ja4::de_hola`, and the result is compared with a readable first part plus two
 * hashes computed separately by `sha256sum`. Further tests look up single extension bodies, check
 * the ALPN characters, and feed truncated, inconsistent and random messages, where the rule is to
 * return nothing rather than a partial answer.
 */
#include "keldo_red/ja4.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/prueba.hpp"
#include "ja4/hola_prueba.hpp"

namespace {

using namespace keldo_red;
using prueba::HolaPrueba;

// What sha256sum says of `texto`, cut to 12 digits: the reference for parts b and c.
std::string sha12(const std::string& texto) {
  // An empty list is written as twelve zeros, not as the hash of an empty text.
  if (texto.empty()) return "000000000000";
  // The text goes between single quotes in a shell command, so it must not contain one; the lists
  // here hold only hex digits, commas and underscores.
  return base::prueba::ejecutar("printf '%s' '" + texto + "' | sha256sum | cut -c1-12 | tr -d '\\n'").salida;
}

TEST(Ja4, HandBuiltHellosGiveTheirThreeParts) {
  std::vector<uint16_t> ciento_veinte;
  // Added in descending order, 0xc077 down to 0xc000, while the expected list ascends, so the case
  // also proves that the suites are sorted.
  for (uint16_t i = 0; i < 120; ++i) ciento_veinte.push_back(static_cast<uint16_t>(0xc000 + 119 - i));
  std::string lista120;
  for (uint16_t i = 0; i < 120; ++i) {
    char b[6];
    std::snprintf(b, sizeof b, "%04x", 0xc000 + i);
    lista120 += (i ? "," : "") + std::string(b);
  }
  // `a` is the first part as it appears; `b` and `c` are the texts before hashing.
  struct Caso {
    const char* nombre;
    HolaPrueba hola;
    std::string a, b, c;
  };
  // In "grease everywhere", 13 comes from 0x0304 once 0x2a2a is skipped, one suite and two
  // extensions remain, and 00 means no ALPN. Extensions are sorted, 000d before 002b, but
  // signatures keep their order. SNI and ALPN count in the first part yet stay out of the third.
  // With 120 suites the count stops at 99 while the hash covers them all.
  const Caso casos[] = {
      {"no extensions", HolaPrueba{.suites = {0x1302, 0x1301}}, "t12i020000", "1301,1302", ""},
      {"sni and alpn only", HolaPrueba{.suites = {0x1301}}.sni("a.example").alpn({"h2", "http/1.1"}), "t12d0102h2",
       "1301", ""},
      {"grease everywhere",
       HolaPrueba{.suites = {0x0a0a, 0x1301}}
           .extension(0x1a1a, {})
           .versiones({0x2a2a, 0x0304, 0x0303})
           .firmas({0x3a3a, 0x0804, 0x0403}),
       "t13i010200", "1301", "000d,002b_0804,0403"},
      {"supported versions absent", HolaPrueba{.suites = {0x1301}}.firmas({0x0403}), "t12i010100", "1301", "000d_0403"},
      {"120 suites", HolaPrueba{.suites = ciento_veinte}.extension(0x0017, {}), "t12i990100", lista120, "0017"},
      {"one-letter alpn", HolaPrueba{.suites = {0x1301}}.alpn({"h"}), "t12i0101hh", "1301", ""},
      {"alpn not alphanumeric", HolaPrueba{.suites = {0x1301}}.alpn({"*ab"}), "t12i010122", "1301", ""},
  };
  for (const auto& c : casos) {
    const auto huella = ja4::de_hola(c.hola.mensaje(), 't');
    ASSERT_TRUE(huella) << c.nombre;
    EXPECT_EQ(*huella, c.a + "_" + sha12(c.b) + "_" + sha12(c.c)) << c.nombre;
    // 10 characters, two separators and two hashes of 12 make 36.
    EXPECT_EQ(huella->size(), 36u) << c.nombre;
    // The transport letter changes the first character and nothing else.
    EXPECT_EQ(*ja4::de_hola(c.hola.mensaje(), 'q'), "q" + huella->substr(1)) << c.nombre;
  }
}

TEST(Ja4, ExtensionBodiesByType) {
  // Type 0x0017 appears twice with different bodies; the lookup below must give the first, "uno".
  const auto hola = HolaPrueba{.suites = {0x1301}}.sni("a.example").alpn({"h2"}).extension(0x0017, "uno").extension(
      0x0017, "dos");
  const auto m = hola.mensaje();
  const auto texto = [](std::optional<std::span<const uint8_t>> e) {
    return e ? std::string(e->begin(), e->end()) : std::string("(none)");
  };
  // The size is explicit because the text holds zero bytes: 5 of lengths and type plus 9 of name.
  // The literal is split so that the "a" is not read as another hex digit of \x09.
  EXPECT_EQ(texto(ja4::extension(m, 0)), std::string("\0\x0c\0\0\x09" "a.example", 14));
  EXPECT_EQ(texto(ja4::extension(m, 16)), std::string("\0\x03\x02h2", 5));
  EXPECT_EQ(texto(ja4::extension(m, 0x0017)), "uno");
  EXPECT_EQ(texto(ja4::extension(m, 43)), "(none)");
  EXPECT_EQ(texto(ja4::extension(HolaPrueba{.suites = {0x1301}}.mensaje(), 0)), "(none)");
  // Cut inside the extensions: the message no longer holds what its length says.
  auto corto = m;
  corto.resize(corto.size() - 2);
  EXPECT_EQ(texto(ja4::extension(corto, 0)), "(none)");
  // An extension whose length runs past its block makes the whole block unreadable.
  auto malo = m;
  // The message ends in 00 17 00 03 "dos", so this is the low length byte of the last extension,
  // which now claims 127 bytes where 3 remain. Even the intact SNI before it is then refused.
  malo[malo.size() - 4] = 0x7f;
  EXPECT_EQ(texto(ja4::extension(malo, 0)), "(none)");
}

TEST(Ja4, AlpnCharacters) {
  const std::pair<std::optional<std::string_view>, std::string> casos[] = {
      {std::nullopt, "00"}, {"", "00"},  {"h2", "h2"},
      {"http/1.1", "h1"},   {"h", "hh"}, {"\x01x", "08"},  // hex "0178": first and last digit
      {"ab-", "6d"},                                       // hex "61622d"
  };
  for (const auto& [nombre, esperado] : casos) EXPECT_EQ(ja4::alpn(nombre), esperado) << esperado;
  const uint16_t valores[] = {0x0001, 0xabcd};
  EXPECT_EQ(ja4::lista(valores), "0001,abcd");
  EXPECT_EQ(ja4::suma12(""), "000000000000");
}

TEST(Ja4, WhatIsNotAWellFormedHelloGivesNone) {
  const auto bueno = HolaPrueba{.suites = {0x1301}}.sni("x").mensaje();
  std::vector<base::Bytes> malos;
  malos.push_back({});
  auto tipo = bueno;
  // Handshake type 2 is a ServerHello; only type 1 is a ClientHello.
  tipo[0] = 2;
  malos.push_back(tipo);
  malos.push_back(base::Bytes(bueno.begin(), bueno.end() - 1));  // shorter than announced
  auto corto = bueno;
  // Version and random take 34 bytes, so the announced body ends just before the session id
  // length.
  corto[1] = 0, corto[2] = 0, corto[3] = 34;  // below the fixed part
  malos.push_back(corto);
  auto ext = HolaPrueba{.suites = {0x1301}}.mensaje();
  ext.insert(ext.end(), {0x00, 0x02, 0x00, 0x00});  // extension block of 2 bytes: a cut header
  // The announced length grows by the four bytes added, so the fault lies in the extension block
  // alone. The body goes from 41 to 45 bytes, which needs no carry into the next byte.
  ext[3] = static_cast<uint8_t>(ext[3] + 4);
  malos.push_back(ext);
  for (const auto& m : malos) EXPECT_FALSE(ja4::de_hola(m, 't'));
  auto largo = bueno;
  largo.insert(largo.end(), 7, 0xee);  // bytes after the message are ignored
  EXPECT_EQ(ja4::de_hola(largo, 't'), ja4::de_hola(bueno, 't'));
}

// Random bytes and mutations of a real hello never read outside the input (run under ASan).
TEST(Ja4, SurvivesRandomAndMutatedInput) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 azar(7);
  const auto base_hola =
      HolaPrueba{.suites = {0x1301, 0x1302}}.sni("a.example").alpn({"h2"}).versiones({0x0304}).firmas({1}).mensaje();
  for (int i = 0; i < 20000; ++i) {
    base::Bytes m = base_hola;
    // Odd rounds use pure noise of up to 299 bytes, with the type set to 1 to get past the first
    // check. Even rounds overwrite up to four bytes of a good hello and cut it at a random length,
    // possibly leaving it whole.
    if (i % 2) {
      m.resize(azar() % 300);
      for (auto& b : m) b = static_cast<uint8_t>(azar());
      if (!m.empty()) m[0] = 1;
    } else {
      for (int k = 0; k < 4; ++k) m[azar() % m.size()] = static_cast<uint8_t>(azar());
      m.resize(azar() % (m.size() + 1));
    }
    (void)ja4::de_hola(m, 't');
  }
}

}  // namespace
