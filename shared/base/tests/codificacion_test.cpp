/*
 * Checks the hex and base64 codecs in both directions, with exact text for encoding and exact
 * bytes or error codes for decoding. The decoders are strict: each byte string has one accepted
 * base64 spelling per alphabet, so padding, leftover bits and foreign characters are all refused.
 */
#include "base/codificacion.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Codificacion, Hex) {
  EXPECT_EQ(hex(vista("\x01\xab\xff")), "01abff");
  // Decoding takes digits of either case, while encoding writes lower case.
  EXPECT_EQ(*desde_hex("01ABff"), (Bytes{0x01, 0xab, 0xff}));
  EXPECT_EQ(desde_hex("abc").error(), ErrorCodificacion::LongitudInvalida);
  EXPECT_EQ(desde_hex("zz").error(), ErrorCodificacion::CaracterInvalido);
}

TEST(Codificacion, Base64RoundTripsRfc4648Vectors) {
  struct Caso { std::string_view crudo, b64, b64url; };
  // Lengths 0 to 6 meet each remainder modulo 3, and so each amount of padding. The last row, FB
  // FF, splits into the values 62, 63 and 60; the first two are where the alphabets differ.
  for (const Caso& c : std::initializer_list<Caso>{{"", "", ""},
                                                  {"f", "Zg==", "Zg"},
                                                  {"fo", "Zm8=", "Zm8"},
                                                  {"foo", "Zm9v", "Zm9v"},
                                                  {"foob", "Zm9vYg==", "Zm9vYg"},
                                                  {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                                                  {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                                                  {"\xfb\xff", "+/8=", "-_8"}}) {
    EXPECT_EQ(base64(vista(c.crudo)), c.b64);
    EXPECT_EQ(base64url(vista(c.crudo)), c.b64url);
    EXPECT_EQ(como_texto(*desde_base64(c.b64)), c.crudo);
    EXPECT_EQ(como_texto(*desde_base64url(c.b64url)), c.crudo);
  }
}

TEST(Codificacion, Base64RefusesWhatNoEncoderWrites) {
  struct Caso { std::string_view texto; bool url; ErrorCodificacion error; };
  // In "Zg" the g is 32 (100000), whose low four bits are unused and zero; h is 33 and sets one of
  // them. Likewise 8 is 60 with its two spare bits clear, while 9 is 61. A lone "Z" carries six
  // bits, too few for a byte.
  for (const Caso& c : std::initializer_list<Caso>{
           {"Zg", false, ErrorCodificacion::LongitudInvalida},      // padding missing
           {"Zg=", false, ErrorCodificacion::LongitudInvalida},
           {"Z===", false, ErrorCodificacion::RellenoInvalido},
           {"Zg=a", false, ErrorCodificacion::RellenoInvalido},
           {"Zh==", false, ErrorCodificacion::BitsSobrantes},       // leftover bits set
           {"Zm9=", false, ErrorCodificacion::BitsSobrantes},
           {"-_8=", false, ErrorCodificacion::CaracterInvalido},    // url alphabet
           {"Zm 9", false, ErrorCodificacion::CaracterInvalido},
           {"Zg==", true, ErrorCodificacion::RellenoInvalido},
           {"+/8", true, ErrorCodificacion::CaracterInvalido},
           {"Z", true, ErrorCodificacion::LongitudInvalida},
           {"Zh", true, ErrorCodificacion::BitsSobrantes}}) {
    auto r = c.url ? desde_base64url(c.texto) : desde_base64(c.texto);
    // Stops the test before error() is read from a result that succeeded.
    ASSERT_FALSE(r) << c.texto;
    EXPECT_EQ(r.error(), c.error) << c.texto;
  }
}

}  // namespace
}  // namespace base
