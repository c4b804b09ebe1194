// The ".kv" store bytes: exact encodings, what the decoder accepts and what it refuses.
#include "keldo_core/funcion.hpp"

#include <gtest/gtest.h>

namespace {

using namespace keldo_core::funcion;
using base::Bytes;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(AlmacenKv, BytesExactos) {
  const struct {
    Almacen almacen;
    Bytes bytes;
  } casos[] = {
      {{}, {0x00}},
      {{{b("a"), b("1")}}, {0x01, 0x01, 0x61, 0x01, 0x31}},
      // Byte order of keys: a prefix first, then unsigned order (0x80 after 0x7F).
      {{{b("ab"), b("")}, {b("a"), b("x")}, {Bytes{0x80}, Bytes{}}, {Bytes{0x7F}, Bytes{}}},
       {0x04, 0x01, 0x61, 0x01, 0x78, 0x02, 0x61, 0x62, 0x00, 0x01, 0x7F, 0x00, 0x01, 0x80, 0x00}},
  };
  for (const auto& c : casos) {
    auto cod = codificar_almacen(c.almacen);
    ASSERT_TRUE(cod);
    EXPECT_EQ(*cod, c.bytes);
    auto dec = decodificar_almacen(c.bytes);
    ASSERT_TRUE(dec);
    EXPECT_EQ(*dec, c.almacen);
  }
  // A value of 200 bytes takes a two-byte length.
  Almacen grande{{b("k"), Bytes(200, 7)}};
  auto cod = codificar_almacen(grande);
  ASSERT_TRUE(cod);
  EXPECT_EQ(Bytes(cod->begin(), cod->begin() + 5), (Bytes{0x01, 0x01, 0x6B, 0xC8, 0x01}));
}

TEST(AlmacenKv, DecodificaEnDesordenConRepetidasYSobrantes) {
  // Entries out of order, "a" twice (the later wins), two trailing bytes.
  const Bytes entrada = {0x03, 0x01, 0x62, 0x01, 0x32, 0x01, 0x61, 0x01, 0x31, 0x01, 0x61, 0x01, 0x33, 0xFF, 0x00};
  auto dec = decodificar_almacen(entrada);
  ASSERT_TRUE(dec);
  EXPECT_EQ(*dec, (Almacen{{b("a"), b("3")}, {b("b"), b("2")}}));
}

TEST(AlmacenKv, RechazaLoQueNoAlcanza) {
  const Bytes casos[] = {
      {},                                            // no count
      {0x01},                                        // one entry, nothing after
      {0x01, 0x05, 0x61},                            // key longer than the input
      {0x01, 0x01, 0x61},                            // no value
      {0x01, 0x01, 0x61, 0x02, 0x31},                // value one byte short
      {0x80},                                        // unfinished varint
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // varint too long
      {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00},    // a count far beyond the input
  };
  for (const Bytes& c : casos) {
    auto dec = decodificar_almacen(c);
    ASSERT_FALSE(dec) << testing::PrintToString(c);
    EXPECT_FALSE(dec.error().empty());
  }
}

}  // namespace
