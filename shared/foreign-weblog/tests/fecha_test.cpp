/*
 * Checks the reader of bracketed dates against known instants, against text that must be refused,
 * and under a changed process time zone. Expected values are mostly written as one base instant
 * plus or minus the offset, so each row shows its own arithmetic.
 */
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include <gtest/gtest.h>

#include "lineas.hpp"

namespace foreign_weblog::detalle {
namespace {

// 11240 days after the epoch, plus 50136 seconds into the day: 11240 * 86400 + 50136.
constexpr std::int64_t k10Oct2000_135536 = 971186136;  // 2000-10-10 13:55:36 UTC

TEST(ParsearFecha, ReadsTheInstantInUtc) {
  struct Caso { std::string_view fecha; std::int64_t esperado; };
  // The offset is subtracted from local time, so "-0700" adds seven hours. "+2359" is 86340
  // seconds, written as 86399 - 59. Second 60 lands 24 seconds after second 36, on 13:56:00.
  for (const Caso& c : std::initializer_list<Caso>{
           {"10/Oct/2000:13:55:36 -0700", k10Oct2000_135536 + 7 * 3600},
           {"10/Oct/2000:13:55:36 +0000", k10Oct2000_135536},
           {"10/Oct/2000:13:55:36", k10Oct2000_135536},           // no zone is UTC
           {"10/Oct/2000:13:55:36 -07:00", k10Oct2000_135536 + 7 * 3600},
           {"10/Oct/2000:13:55:36 +0530", k10Oct2000_135536 - 5 * 3600 - 30 * 60},
           {"10/Oct/2000:13:55:36 +2359", k10Oct2000_135536 - 86399 + 59},
           {"10/Oct/2000:13:55:36 -2359", k10Oct2000_135536 + 86399 - 59},
           {"10/OCT/2000:13:55:36 +0000", k10Oct2000_135536},     // month names in any case
           {"10/Oct/2000:13:55:60 +0000", k10Oct2000_135536 + 24}, // leap second
           {"29/Feb/2024:00:00:00 +0000", 1709164800},
           {"01/Jan/1970:00:00:00 +0000", 0},
           {"31/Dec/1969:23:59:59 +0000", -1},
           {"01/Jan/1970:00:00:00 +0100", -3600},
           {"31/Dec/9999:23:59:59 +0000", 253402300799},
       }) {
    EXPECT_EQ(parsear_fecha(c.fecha), c.esperado) << c.fecha;
  }
}

TEST(ParsearFecha, RefusesWhatIsNoDate) {
  // A trailing space announces a zone, so an empty one is refused although a missing one means
  // UTC. "+2400" is 86400 seconds, one past the limit.
  for (std::string_view fecha : {
           "10/Oct/2000:13:55:36 Z",       // a letter zone has no digits
           "10/Oct/2000:13:55:36 +05",     // fewer than four digits
           "10/Oct/2000:13:55:36 ",        // empty zone
           "10/Oct/2000:13:55:36 +2400",   // a whole day or more
           "10/Oct/2000:13:55:36 +9999",
           "31/Feb/2000:00:00:00 +0000",
           "29/Feb/1900:00:00:00 +0000",   // not a leap year
           "00/Jan/2000:00:00:00 +0000",
           "10/Oct/2000:24:00:00 +0000",
           "10/Oct/2000:13:60:00 +0000",
           "10/Oct/2000:13:55:61 +0000",
           "10/Okt/2000:13:55:36 +0000",   // only English month names
           "10/October/2000:13:55:36 +0000",
           "10/10/2000:13:55:36 +0000",
           "10/Oct/00:13:55:36 +0000",     // four-digit year
           "10/Oct/20000:13:55:36 +0000",
           "10/Oct/2000:13:55:36x +0000",  // the pattern must match the whole date-time
           "10/Oct/2000 13:55:36 +0000",
           "10/Oct/2000:13:55 +0000",
           "",
       }) {
    EXPECT_EQ(parsear_fecha(fecha), std::nullopt) << fecha;
  }
}

TEST(ParsearFecha, IgnoresTheProcessTimeZone) {
  const char* antes = std::getenv("TZ");
  // Copied before `setenv`, which may invalidate the pointer from `getenv`.
  const std::string guardado = antes ? antes : "";
  setenv("TZ", "XYZ-05:45", 1);
  tzset();
  const auto leido = parsear_fecha("10/Oct/2000:13:55:36 +0000");
  // The environment is shared by the whole process, so the former zone is put back, or removed if
  // there was none, and `tzset` reloads it for later tests.
  if (antes) setenv("TZ", guardado.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(leido, k10Oct2000_135536);
}

}  // namespace
}  // namespace foreign_weblog::detalle
