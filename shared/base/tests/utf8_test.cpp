/*
 * Checks the UTF-8 helpers: validation, the length of the first sequence, repair of bad bytes, and
 * the cleaning of text for display. They have to agree on what is malformed, so overlong forms,
 * surrogates and truncated sequences come up in more than one table.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8, RefusesWhatRfc3629Forbids) {
  struct Caso { std::string_view texto; bool valido; };
  // Some lead bytes narrow the range of the second: after E0 it starts at A0, after ED it ends at
  // 9F, and after F4 it ends at 8F. The last row puts its bad byte after eight good ones, where a
  // check that takes ASCII in blocks must still look.
  for (const Caso& c : std::initializer_list<Caso>{{"", true},
                                                  {"plain ascii text, long enough", true},
                                                  {"a\xC3\xB1o", true},
                                                  {"\xF0\x9F\x98\x80", true},
                                                  {"\xC0\x80", false},          // overlong NUL
                                                  {"\xE0\x80\xAF", false},      // overlong
                                                  {"\xED\xA0\x80", false},      // surrogate
                                                  {"\xF4\x90\x80\x80", false},  // past U+10FFFF
                                                  {"\xC3", false},              // truncated
                                                  {"abcdefgh\xFF", false}}) {
    EXPECT_EQ(utf8_valido(c.texto), c.valido) << c.texto;
  }
}

TEST(Utf8, LengthOfTheLeadingSequence) {
  struct Caso { std::string_view texto; std::size_t largo; };
  // Zero stands for both empty and malformed text, so a caller that needs to tell them apart must
  // test for emptiness itself.
  for (const Caso& c : std::initializer_list<Caso>{{"", 0},
                                                  {"a\xC3\xB1", 1},
                                                  {"\xC3\xB1o", 2},
                                                  {"\xE2\x82\xAC", 3},
                                                  {"\xF0\x9F\x98\x80!", 4},
                                                  {"\xE2\x82", 0},        // truncated
                                                  {"\xED\xA0\x80", 0},   // surrogate
                                                  {"\xC0\x80", 0},        // overlong
                                                  {"\x80", 0}}) {          // stray continuation
    EXPECT_EQ(largo_utf8(c.texto), c.largo) << c.texto;
  }
}

TEST(Utf8, RepairReplacesEachBadByte) {
  // The literals are split because a hex escape would otherwise take in the "b" that follows.
  EXPECT_EQ(utf8_reparado("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // The complete pair is kept, and only the unfinished C3 at the end is replaced.
  EXPECT_EQ(utf8_reparado("\xC3\xB1\xC3"), "\xC3\xB1\xEF\xBF\xBD");
  EXPECT_EQ(utf8_reparado("ok"), "ok");
}

TEST(Utf8, ShownTextsLoseEveryControlButTab) {
  const std::string r = "\xEF\xBF\xBD";
  struct Caso { std::string_view entrada; bool saltos; std::string salida; };
  // `saltos` lets newlines through but not carriage returns. A control character becomes one mark
  // even when it takes two bytes, as C2 9B does, and the printable rest of an escape sequence
  // stays as text. The row with a NUL gives its length because the literal would otherwise seem to
  // end there.
  for (const Caso& c : std::initializer_list<Caso>{
           {"a\tb", false, "a\tb"},
           {"a\nb", false, "a" + r + "b"},
           {"a\nb", true, "a\nb"},
           {"\x1B[2J\r", true, r + "[2J" + r},
           {"\x7F", false, r},
           {"\xC2\x9B" "1m", false, r + "1m"},      // C1 CSI
           {"\xC2\xA0\xC3\xB1", false, "\xC2\xA0\xC3\xB1"},  // no-break space and ñ stay
           {std::string_view("\0x", 2), false, r + "x"},
           {"\xFF", false, r}}) {
    EXPECT_EQ(utf8_mostrable(c.entrada, c.saltos), c.salida) << c.entrada;
  }
}

}  // namespace
}  // namespace base
