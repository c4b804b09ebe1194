// HTTP dates (RFC 9110 section 5.6.7): written as IMF-fixdate, read in its three forms.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "keldo_red/archivos.hpp"

namespace keldo_red::archivos {
namespace {

// Day 0 was a Thursday, so a day count modulo 7 indexes this directly: day 9075 leaves 3, "Sun".
// Each name must stay three letters, because `escribir_fecha_http` writes it over three fixed
// places.
constexpr std::array<std::string_view, 7> kDias = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};  // from 1970-01-01
constexpr std::array<std::string_view, 12> kMeses = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Matched as text by `rfc850` and not indexed by a day number, so this order need not agree with
// `kDias`.
constexpr std::array<std::string_view, 7> kDiasLargos = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                         "Friday", "Saturday", "Sunday"};

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t dias_desde_civil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the year before, which puts the leap day at
  // the very end of the shifted year.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first: year -1 belongs to era
  // -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months run from March = 0. For 6 November that is month 8: (153 * 8 + 2) / 5 = 245 days before
  // it, and 245 + 6 - 1 = 250.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1994-11-06: 4 * 146097 + 144155 - 719468 = 9075.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t y;
  unsigned m, d;
};
// The inverse of `dias_desde_civil`, through the same eras and March-based years.
Civil civil_desde_dias(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the era's final day
  // alone: 146096 would otherwise give year 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February go back to the calendar year they were shifted out of.
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Rounds down, where `/` rounds toward zero: -1 second belongs to day -1, not day 0.
int64_t piso_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// A small cursor over the date text; each reader consumes exactly what it names.
struct Cursor {
  std::string_view t;
  // Leaves the text untouched on a mismatch, so callers can try one name after another at the same
  // place.
  bool literal(std::string_view s) {
    if (!t.starts_with(s)) return false;
    t.remove_prefix(s.size());
    return true;
  }
  // Takes exactly `n` ASCII digits, with no sign or space, and moves on only once all of them are
  // good.
  std::optional<unsigned> digitos(size_t n) {
    if (t.size() < n) return std::nullopt;
    unsigned v = 0;
    for (size_t i = 0; i < n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(t[i] - '0');
    }
    t.remove_prefix(n);
    return v;
  }
  std::optional<unsigned> mes() {
    for (unsigned i = 0; i < kMeses.size(); ++i)
      if (literal(kMeses[i])) return i + 1;
    return std::nullopt;
  }
  // "HH:MM:SS"
  std::optional<int64_t> hora() {
    auto h = digitos(2);
    if (!h || !literal(":")) return std::nullopt;
    auto mi = digitos(2);
    if (!mi || !literal(":")) return std::nullopt;
    auto s = digitos(2);
    // Second 60 is let through for leap seconds; 23:59:60 yields 86400, which `armar` turns into
    // the next day's midnight.
    if (!s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    return *h * 3600 + *mi * 60 + *s;
  }
};

std::optional<int64_t> armar(int64_t y, unsigned m, unsigned d, int64_t segundos_del_dia) {
  static constexpr std::array<unsigned, 12> kLargo = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes `kLargo`.
  if (m < 1 || m > 12 || d < 1 || d > kLargo[m - 1]) return std::nullopt;
  return dias_desde_civil(y, m, d) * 86400 + segundos_del_dia;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<int64_t> imf(Cursor c) {
  bool dia = false;
  // Once a name has matched, `||` stops calling `literal`, so a single name is consumed. The day
  // is not compared with the date.
  for (auto n : kDias) dia = dia || c.literal(n);
  if (!dia || !c.literal(", ")) return std::nullopt;
  auto d = c.digitos(2);
  if (!d || !c.literal(" ")) return std::nullopt;
  auto m = c.mes();
  if (!m || !c.literal(" ")) return std::nullopt;
  auto y = c.digitos(4);
  if (!y || !c.literal(" ")) return std::nullopt;
  auto h = c.hora();
  if (!h || !c.literal(" GMT") || !c.t.empty()) return std::nullopt;
  return armar(*y, *m, *d, *h);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead is in the past.
std::optional<int64_t> rfc850(Cursor c) {
  bool dia = false;
  for (auto n : kDiasLargos) dia = dia || c.literal(n);
  if (!dia || !c.literal(", ")) return std::nullopt;
  auto d = c.digitos(2);
  if (!d || !c.literal("-")) return std::nullopt;
  auto m = c.mes();
  if (!m || !c.literal("-")) return std::nullopt;
  auto yy = c.digitos(2);
  if (!yy || !c.literal(" ")) return std::nullopt;
  auto h = c.hora();
  if (!h || !c.literal(" GMT") || !c.t.empty()) return std::nullopt;
  // The current year in UTC, so the meaning of a two-digit year moves with the clock.
  const int64_t este = civil_desde_dias(piso_div(static_cast<int64_t>(std::time(nullptr)), 86400)).y;
  int64_t y = este - este % 100 + *yy;
  // If this year is 2030, "94" first gives 2094, past 2080, and becomes 1994; "80" stays 2080.
  if (y > este + 50) y -= 100;
  return armar(y, *m, *d, *h);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<int64_t> asctime_(Cursor c) {
  bool dia = false;
  for (auto n : kDias) dia = dia || c.literal(n);
  if (!dia || !c.literal(" ")) return std::nullopt;
  auto m = c.mes();
  if (!m || !c.literal(" ")) return std::nullopt;
  // A day below ten is padded with a second space: "Nov  6" reads one digit, "Nov 16" two.
  std::optional<unsigned> d = c.literal(" ") ? c.digitos(1) : c.digitos(2);
  if (!d || !c.literal(" ")) return std::nullopt;
  auto h = c.hora();
  if (!h || !c.literal(" ")) return std::nullopt;
  auto y = c.digitos(4);
  if (!y || !c.t.empty()) return std::nullopt;
  return armar(*y, *m, *d, *h);
}

std::string escribir_fecha_http(int64_t segundos) {
  const int64_t dias = piso_div(segundos, 86400);
  // Always 0 to 86399, also before 1970: -1 gives day -1 and 86399, that is Wed, 31 Dec 1969
  // 23:59:59.
  const int64_t resto = segundos - dias * 86400;
  const Civil c = civil_desde_dias(dias);
  const auto dia_semana = static_cast<size_t>(((dias % 7) + 7) % 7);
  // `dos` can write two digits per half of the year, so other years leave here. Theirs have at
  // most twelve digits, which fits `buf`.
  if (c.y < 0 || c.y > 9999) {  // rare enough for the general formatter
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT",
                                kDias[dia_semana].data(), c.d, kMeses[c.m - 1].data(), static_cast<long long>(c.y),
                                static_cast<long long>(resto / 3600), static_cast<long long>(resto / 60 % 60),
                                static_cast<long long>(resto % 60));
    return std::string(buf, static_cast<size_t>(n));
  }
  // Written by hand: it is on every file response, and a formatted print costs several times more.
  std::string t = "Thu, 00 Jan 0000 00:00:00 GMT";
  // Writes `v`, which must be 0 to 99, over two characters; the offsets below hold because no
  // replacement changes the length.
  auto dos = [&t](size_t en, int64_t v) {
    t[en] = static_cast<char>('0' + v / 10);
    t[en + 1] = static_cast<char>('0' + v % 10);
  };
  t.replace(0, 3, kDias[dia_semana]);
  dos(5, c.d);
  t.replace(8, 3, kMeses[c.m - 1]);
  dos(12, c.y / 100);
  dos(14, c.y % 100);
  dos(17, resto / 3600);
  dos(20, resto / 60 % 60);
  dos(23, resto % 60);
  return t;
}
}  // namespace

std::string fecha_http(int64_t segundos) {
  // The same file's time comes again and again: the last one is kept per thread.
  thread_local int64_t ultimo = INT64_MIN;
  thread_local std::string texto;
  if (segundos != ultimo) {
    texto = escribir_fecha_http(segundos);
    // Set after the text is built, so a throw on the way leaves the old time and text still
    // paired.
    ultimo = segundos;
  }
  return texto;
}

std::optional<int64_t> leer_fecha_http(std::string_view texto) {
  // At most one form can match, since they part right after the third letter: "Sun,", "Sunday,"
  // and "Sun ". Each gets its own cursor from the start.
  if (auto s = imf({texto})) return s;
  if (auto s = rfc850({texto})) return s;
  return asctime_({texto});
}

}  // namespace keldo_red::archivos
