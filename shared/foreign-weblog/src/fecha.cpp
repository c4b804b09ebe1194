// The bracketed date of combined lines, read by hand so that neither the process locale
// (month names) nor its time zone can change the instant.
#include <array>

#include "lineas.hpp"

namespace foreign_weblog::detalle {
namespace {

constexpr std::array<std::string_view, 12> kMeses = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// Reads between `minimo` and `maximo` ASCII digits from the front of `texto`.
std::optional<int> digitos(std::string_view& texto, std::size_t minimo, std::size_t maximo) {
  std::size_t n = 0;
  int valor = 0;
  while (n < maximo && n < texto.size() && texto[n] >= '0' && texto[n] <= '9') {
    valor = valor * 10 + (texto[n] - '0');
    ++n;
  }
  if (n < minimo) return std::nullopt;
  texto.remove_prefix(n);
  return valor;
}

bool literal(std::string_view& texto, char c) {
  if (texto.empty() || texto.front() != c) return false;
  texto.remove_prefix(1);
  return true;
}

std::optional<int> mes(std::string_view& texto) {
  if (texto.size() < 3) return std::nullopt;
  std::string nombre(texto.substr(0, 3));
  for (char& c : nombre) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::size_t i = 0; i < kMeses.size(); ++i) {
    if (nombre == kMeses[i]) {
      texto.remove_prefix(3);
      return static_cast<int>(i) + 1;
    }
  }
  return std::nullopt;
}

bool bisiesto(int anio) { return (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0; }

int dias_del_mes(int anio, int m) {
  static constexpr std::array<int, 12> kDias = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && bisiesto(anio) ? 29 : kDias[static_cast<std::size_t>(m - 1)];
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t dias_desde_epoca(int anio, int m, int d) {
  const std::int64_t y = anio - (m <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "%d/%b/%Y:%H:%M:%S", the whole text.
std::optional<std::int64_t> fecha_hora(std::string_view t) {
  const auto d = digitos(t, 1, 2);
  if (!d || !literal(t, '/')) return std::nullopt;
  const auto m = mes(t);
  if (!m || !literal(t, '/')) return std::nullopt;
  const auto y = digitos(t, 4, 4);
  if (!y || !literal(t, ':')) return std::nullopt;
  const auto h = digitos(t, 1, 2);
  if (!h || !literal(t, ':')) return std::nullopt;
  const auto mi = digitos(t, 1, 2);
  if (!mi || !literal(t, ':')) return std::nullopt;
  const auto s = digitos(t, 1, 2);
  if (!s || !t.empty()) return std::nullopt;
  // A leap second (:60) is read as the first second of the next minute.
  if (*d < 1 || *d > dias_del_mes(*y, *m) || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return dias_desde_epoca(*y, *m, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
}

// "+hhmm", "-hh:mm" and the like: the first four digits in order, signed by a leading "-".
std::optional<std::int64_t> desfase(std::string_view zona) {
  const bool negativa = !zona.empty() && zona.front() == '-';
  std::array<int, 4> cifras{};
  std::size_t n = 0;
  for (char c : zona) {
    if (c >= '0' && c <= '9' && n < cifras.size()) cifras[n++] = c - '0';
  }
  if (n < cifras.size()) return std::nullopt;
  const std::int64_t segundos = (cifras[0] * 10 + cifras[1]) * 3600 + (cifras[2] * 10 + cifras[3]) * 60;
  if (segundos > 86399) return std::nullopt;
  return negativa ? -segundos : segundos;
}

}  // namespace

std::optional<std::int64_t> parsear_fecha(std::string_view fecha) {
  const std::size_t espacio = fecha.find(' ');
  const std::string_view zona = espacio == std::string_view::npos ? "+0000" : fecha.substr(espacio + 1);
  const auto local = fecha_hora(fecha.substr(0, espacio));
  const auto offset = desfase(zona);
  if (!local || !offset) return std::nullopt;
  return *local - *offset;
}

}  // namespace foreign_weblog::detalle
