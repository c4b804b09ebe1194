/*
 * Checks trimming by Unicode white space and the decoding of one leading UTF-8 character,
 * including how both treat malformed bytes.
 */
#include "base/espacios.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Espacios, TrimsUnicodeWhiteSpaceOnly) {
  struct Caso { std::string_view entrada, esperado; };
  // Trimming works on whole sequences: A0 is cut as the tail of C2 A0, the no-break space, but
  // kept when it stands alone.
  for (const Caso& c : std::initializer_list<Caso>{
           {"", ""},
           {" \t\r\n\v\f", ""},
           {"\u00a0a b\u3000", "a b"},
           {"\u2028x\u2029", "x"},
           {"\u0085x\u202f", "x"},
           {"\u200bx", "\u200bx"},          // zero-width space is not White_Space
           {"é ", "é"},
           {"x\xa0", "x\xa0"},               // a lone continuation byte is not a space
           {"\xc2 x", "\xc2 x"}}) {
    EXPECT_EQ(recortar_espacios(c.entrada), c.esperado) << c.entrada;
  }
}

TEST(Espacios, ReadsScalarsAndRefusesMalformedSequences) {
  EXPECT_EQ(leer_escalar("\u2026").valor, U'\u2026');
  EXPECT_EQ(leer_escalar("\u2026").largo, 3u);
  EXPECT_EQ(leer_escalar("\xf0\x9f\x98\x80").valor, U'\U0001F600');
  // A malformed start yields U+FFFD with length 1, so a caller can step over one byte and try
  // again.
  for (std::string_view malo : {"\xc0\x80", "\xed\xa0\x80", "\xe2\x80", "\xff"}) {
    EXPECT_EQ(leer_escalar(malo).valor, U'\uFFFD');
    EXPECT_EQ(leer_escalar(malo).largo, 1u);
  }
}

}  // namespace
}  // namespace base
