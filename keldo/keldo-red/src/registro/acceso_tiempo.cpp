// The clocks of the access log: record times and the stamps of rotated file names.
#include <cstdio>
#include <ctime>
#include <string>

#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {

// A time before 1970 is taken as 0, which keeps every division below on non-negative numbers.
// Fields run from year to second and are zero padded, so for four-digit years the stamps sort as
// text in time order.
std::string sello_utc(std::time_t segundos) {
  if (segundos < 0) segundos = 0;
  const std::int64_t dias = segundos / 86400;
  const std::int64_t resto = segundos % 86400;
  // Days since 1970 to the proleptic Gregorian civil date.
  const std::int64_t z = dias + 719468;
  // Years are counted from 1 March, which puts the leap day last. Day 0 gives era 4, doe 135080,
  // yoe 369, doy 306 and mp 10, hence 1970-01-01.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t dia = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t mes = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil one.
  const std::int64_t anio = yoe + era * 400 + (mes <= 2 ? 1 : 0);
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld-%02lld-%02lld", static_cast<long long>(anio),
                              static_cast<long long>(mes), static_cast<long long>(dia),
                              static_cast<long long>(resto / 3600), static_cast<long long>(resto / 60 % 60),
                              static_cast<long long>(resto % 60));
  return std::string(buf, n);
}

double ahora() {
  struct timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  if (t.tv_sec < 0) return 0.0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace keldo_red::acceso
