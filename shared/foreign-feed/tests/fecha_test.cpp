/*
 * Pins down how date text becomes Unix seconds, in the RFC 3339 and RFC 822 forms, and checks the
 * offset, calendar and number functions on their own. Most tests are tables of input and expected
 * value run through one loop. A date that cannot be read, or that falls before 1970, gives
 * nothing, whereas an offset or zone that cannot be read counts as 0 and the date survives.
 */
#include "foreign_feed/fecha.hpp"

#include <gtest/gtest.h>

namespace foreign_feed::fecha {
namespace {

// Serves as a base so that expected values show their parts: 10:20:30 adds 10 * 3600 + 20 * 60 +
// 30 = 37230, and an offset is then subtracted, so +05:30 takes off 19800.
constexpr std::uint64_t k20240305 = 1709596800;  // 2024-03-05T00:00:00Z

// Each line is a behaviour published dates rely on, quirks included: "fixing" one of these
// moves dates on live sites.
TEST(Parsear, KeepsItsDeliberateQuirks) {
  struct Caso { std::string_view texto; std::optional<std::uint64_t> esperado; };
  // The day is checked against 31 and not against the month's length, so 31 February 2024 lands on
  // 2 March, three days before the base. Two-digit years split at 70: "70" is 1970 and "69" is
  // 2069. The last two rows differ in kind: the first year does not fit in 64 bits, the second
  // does but is still refused.
  for (const Caso& c : std::initializer_list<Caso>{
           {"1970-01-01T00:00:00Z", 0},
           {"1969-12-31T23:59:59Z", std::nullopt},
           {"  2024-03-05T10:20:30Z\n", k20240305 + 37230},
           {"2024-03-05", k20240305},
           // The time of a text shorter than 19 bytes is ignored.
           {"2024-03-05T10:20", k20240305},
           // An offset of fewer than four digits counts as 0.
           {"2024-03-05T10:20:30+05", k20240305 + 37230},
           {"2024-03-05T10:20:30+05:30", k20240305 + 37230 - 19800},
           {"2024-03-05T10:20:30-0530", k20240305 + 37230 + 19800},
           {"2024-03-05T10:20:30.123456-08:00", k20240305 + 37230 + 28800},
           {"2024-03-05 10:20:30z", k20240305 + 37230},
           {"2024-03-05T10:20:30garbage", k20240305 + 37230},
           {"2024-03-05T24:00:00Z", std::nullopt},
           {"2024-03-05T23:59:60Z", k20240305 + 86400},  // leap second: one more second
           {"2024-02-31", k20240305 - 3 * 86400},        // February 31 runs into March
           {"2024-02-32", std::nullopt},
           // The RFC 3339 form is chosen once and never falls back.
           {"2024-13-01", std::nullopt},
           {"2024-03-05T1x:20:30Z", std::nullopt},
           {"2024/03/05", std::nullopt},
           {"", std::nullopt},
           {"   ", std::nullopt},
           // RFC 822.
           {"Tue, 05 Mar 2024 10:20:30 EST", k20240305 + 37230 + 18000},
           {"Tue, 05 Mar 2024 10:20:30 XYZ", k20240305 + 37230},
           {"Tue, 05 Mar 2024 10:20:30 UT", k20240305 + 37230},
           {"Tue, 05 Mar 2024 10:20:30 pdt", k20240305 + 37230 + 25200},
           {"Tue, 05 Mar 2024 10:20:30 +0100", k20240305 + 37230 - 3600},
           {"Tue, 05 Mar 2024 10:20:30 GMT trailing words", k20240305 + 37230},
           {"Sunday, 5 march 24 10:20", k20240305 + 37200},
           {"5 March 24 10:20", k20240305 + 37200},
           {"5 MARCH 2024 10", k20240305 + 36000},
           {"5 Mar 2024 10:xx:30", k20240305 + 36030},  // unreadable minute is 0
           {"1 Jan 70 00:00:00", 0},
           {"1 Jan 69 00:00:00", 3124224000},  // 2069
           {"5 Ma 2024 10:20", std::nullopt},
           {"5 Mar 2024", std::nullopt},
           {"x5 Mar 2024 10:20", std::nullopt},
           {"5 Mar 2024 :20", std::nullopt},
           {"5 Mar 99999999999999999999 10:20", std::nullopt},
           {"5 Mar 999999999999 10:20", std::nullopt}}) {
    // The text is printed on failure, since the line number is the same for every row.
    EXPECT_EQ(parsear(c.texto), c.esperado) << c.texto;
  }
}

TEST(Parsear, SameInstantFromBothForms) {
  // EST is five hours behind UTC, so 10:20:30 there is 15:20:30Z.
  EXPECT_EQ(parsear("Tue, 05 Mar 2024 10:20:30 EST"), parsear("2024-03-05T15:20:30Z"));
}

// A sign is required, colons and spaces are skipped, and digits after the fourth are ignored, so
// "-08:00:99" is -28800. Hours and minutes are not range-checked: "+99:99" gives 356400 + 5940 =
// 362340.
TEST(ParsearOffsetIso, ReadsFourDigitsOrGivesZero) {
  struct Caso { std::string_view texto; std::int64_t esperado; };
  for (const Caso& c : std::initializer_list<Caso>{{"", 0},
                                                  {"Z", 0},
                                                  {"z", 0},
                                                  {"05:30", 0},
                                                  {"+05", 0},
                                                  {"+05:30", 19800},
                                                  {"+0530", 19800},
                                                  {" +05 30 ", 19800},
                                                  {"-08:00:99", -28800},
                                                  {"+99:99", 99 * 3600 + 99 * 60}}) {
    EXPECT_EQ(parsear_offset_iso(c.texto), c.esperado) << c.texto;
  }
}

// An unknown name such as "CEST" gives 0, just as GMT does, so a caller cannot tell the two apart
// from the result.
TEST(OffsetPorZona, KnowsTenZonesAndNumbers) {
  struct Caso { std::string_view zona; std::int64_t esperado; };
  for (const Caso& c : std::initializer_list<Caso>{
           {"", 0},       {"GMT", 0},         {"utc", 0},         {"EST", -18000},
           {"EDT", -14400}, {"CST", -21600},  {"CDT", -18000},    {"MST", -25200},
           {"MDT", -21600}, {"PST", -28800},  {"PDT", -25200},    {"UT", 0},
           {"Z", 0},       {"CEST", 0},       {"-0800", -28800},  {"+01:00", 3600}}) {
    EXPECT_EQ(offset_por_zona(c.zona), c.esperado) << c.zona;
  }
}

TEST(AUnix, ChecksRangesAndRefusesBefore1970) {
  EXPECT_EQ(a_unix(1970, 1, 1, 0, 0, 0, 0), 0u);
  // One second east of UTC, this midnight is instant -1. The 1970 limit applies after the offset
  // is taken off, which is why 01:00 at +3600 is accepted as 0.
  EXPECT_EQ(a_unix(1970, 1, 1, 0, 0, 0, 1), std::nullopt);
  EXPECT_EQ(a_unix(1970, 1, 1, 1, 0, 0, 3600), 0u);
  EXPECT_EQ(a_unix(2000, 2, 29, 0, 0, 0, 0), 951782400u);
  EXPECT_EQ(a_unix(2000, 0, 1, 0, 0, 0, 0), std::nullopt);
  EXPECT_EQ(a_unix(2000, 13, 1, 0, 0, 0, 0), std::nullopt);
  EXPECT_EQ(a_unix(2000, 1, 0, 0, 0, 0, 0), std::nullopt);
  EXPECT_EQ(a_unix(2000, 1, 1, 0, 60, 0, 0), std::nullopt);
  EXPECT_EQ(a_unix(2000, 1, 1, 0, 0, 61, 0), std::nullopt);
  EXPECT_EQ(a_unix(-5000, 1, 1, 0, 0, 0, 0), std::nullopt);
  // Day arithmetic on a year this large would overflow a signed 64-bit value, so it has to be
  // refused beforehand.
  EXPECT_EQ(a_unix(INT64_MAX, 1, 1, 0, 0, 0, 0), std::nullopt);
  // The day count itself has no lower limit and goes negative before 1970.
  EXPECT_EQ(dias_desde_civil(1969, 12, 31), -1);
  // 1 March 2000 is day 11017, and 400 Gregorian years are 146097 days: 11017 - 146097 = -135080.
  EXPECT_EQ(dias_desde_civil(1600, 3, 1), -135080);
}

TEST(LeerNumero, AcceptsOnePlusAndDigitsOnly) {
  EXPECT_EQ(leer_numero("07"), 7u);
  EXPECT_EQ(leer_numero("+7"), 7u);
  EXPECT_EQ(leer_numero("++7"), std::nullopt);
  EXPECT_EQ(leer_numero("-7"), std::nullopt);
  EXPECT_EQ(leer_numero("+"), std::nullopt);
  EXPECT_EQ(leer_numero(""), std::nullopt);
  EXPECT_EQ(leer_numero(" 7"), std::nullopt);
  // This is 2^64, one more than the largest unsigned 64-bit value.
  EXPECT_EQ(leer_numero("18446744073709551616"), std::nullopt);
  EXPECT_EQ(leer_numero_con_signo("-7"), -7);
  // The signed range is lopsided: 2^63 is readable with a minus sign but not without one.
  EXPECT_EQ(leer_numero_con_signo("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(leer_numero_con_signo("9223372036854775808"), std::nullopt);
  EXPECT_EQ(leer_numero_con_signo("--7"), std::nullopt);
}

}  // namespace
}  // namespace foreign_feed::fecha
