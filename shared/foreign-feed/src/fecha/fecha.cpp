/*
 * Turns date texts into Unix seconds. `parsear` trims the text and picks a reader by its shape;
 * each reader cuts out fields, converts them with the strict number functions and hands them to
 * `a_unix`, which alone checks the ranges and applies the offset. An unreadable required field
 * ends the read with no value, whereas a missing or unknown zone, and unreadable RFC 822 minutes
 * or seconds, count as 0. The functions keep no state between calls.
 */
#include "foreign_feed/fecha.hpp"

#include <array>
#include <cctype>
#include <limits>
#include <vector>

#include "base/espacios.hpp"

namespace foreign_feed::fecha {
namespace {

bool es_digito(char c) { return c >= '0' && c <= '9'; }

// Bytes [desde, desde + n) of `texto`, or an empty view when they run past its end (which
// no number read accepts).
std::string_view bytes(std::string_view texto, std::size_t desde, std::size_t n) {
  if (desde + n > texto.size()) return {};
  return texto.substr(desde, n);
}

// Splits on Unicode whitespace, stepping by whole characters so that multi-byte spaces also
// separate words. The results are views into `texto` and last only as long as its bytes.
std::vector<std::string_view> palabras(std::string_view texto) {
  std::vector<std::string_view> salida;
  while (true) {
    texto.remove_prefix(base::espacios_al_inicio(texto));
    if (texto.empty()) return salida;
    std::size_t fin = 0;
    while (fin < texto.size()) {
      base::Escalar e = base::leer_escalar(texto.substr(fin));
      if (base::es_espacio_unicode(e.valor)) break;
      fin += e.largo;
    }
    salida.push_back(texto.substr(0, fin));
    texto.remove_prefix(fin);
  }
}

// The month of an RFC 822 date from the first three letters of its word, any letter case.
std::optional<std::uint32_t> mes_por_nombre(std::string_view palabra) {
  static constexpr std::array<std::string_view, 12> kMeses = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  // Anything after the third letter is ignored, so "Sept" and "September" both give 9.
  if (palabra.size() < 3) return std::nullopt;
  char abreviado[3];
  for (int i = 0; i < 3; ++i) {
    abreviado[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(palabra[i])));
  }
  for (std::size_t i = 0; i < kMeses.size(); ++i) {
    if (kMeses[i] == std::string_view(abreviado, 3)) return static_cast<std::uint32_t>(i + 1);
  }
  return std::nullopt;
}

// Values too large for 32 bits become absent instead of wrapping: 4294967297 would otherwise turn
// into 1 and pass as a valid month or day.
std::optional<std::uint32_t> como_u32(std::optional<std::uint64_t> n) {
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// Expects `parsear` to have checked for at least ten bytes, four leading digits and a "-", which
// is why the year is dereferenced untested. Fields are read at fixed positions and the separators
// after the month and the day are not looked at.
std::optional<std::uint64_t> parsear_rfc3339(std::string_view t) {
  auto mes = como_u32(leer_numero(bytes(t, 5, 2)));
  auto dia = como_u32(leer_numero(bytes(t, 8, 2)));
  if (!mes || !dia) return std::nullopt;
  std::int64_t anio = *leer_numero(t.substr(0, 4));
  // A text without a full time is that day at midnight UTC, whatever follows the date.
  if (t.size() < 19) return a_unix(anio, *mes, *dia, 0, 0, 0, 0);
  auto hora = como_u32(leer_numero(bytes(t, 11, 2)));
  auto minuto = como_u32(leer_numero(bytes(t, 14, 2)));
  auto segundo = como_u32(leer_numero(bytes(t, 17, 2)));
  if (!hora || !minuto || !segundo) return std::nullopt;
  // Fractions of a second are cut off, not rounded, and what remains is the offset: after
  // "10:30:00.25+02:00" the hour is 10 and the offset 7200, giving 08:30:00 UTC.
  std::string_view resto = t.substr(19);
  if (!resto.empty() && resto[0] == '.') {
    std::size_t i = 1;
    while (i < resto.size() && es_digito(resto[i])) ++i;
    resto.remove_prefix(i);
  }
  return a_unix(anio, *mes, *dia, *hora, *minuto, *segundo, *parsear_offset_iso(resto));
}

std::optional<std::uint64_t> parsear_rfc822(std::string_view t) {
  // The weekday is dropped without being compared with the date, and a text without a comma is
  // read from its first word.
  if (auto coma = t.find(','); coma != std::string_view::npos) {
    t = base::recortar_espacios(t.substr(coma + 1));
  }
  std::vector<std::string_view> p = palabras(t);
  // Day, month, year and time are all needed; the zone is an optional fifth word, and words after
  // it are ignored.
  if (p.size() < 4) return std::nullopt;
  auto dia = como_u32(leer_numero(p[0]));
  auto mes = mes_por_nombre(p[1]);
  auto anio = leer_numero_con_signo(p[2]);
  if (!dia || !mes || !anio) return std::nullopt;
  // Two-digit years pivot at 70; the test is "at most 99", so negative years pivot too.
  if (*anio <= 99) *anio += *anio < 70 ? 2000 : 1900;

  std::string_view hora_texto = p[3];
  std::array<std::string_view, 3> piezas{};
  // Missing pieces stay empty views, which read as no number: "10:30" gives 10, 30 and second 0. A
  // fourth piece is ignored.
  for (std::size_t i = 0; i < piezas.size(); ++i) {
    std::size_t dos_puntos = hora_texto.find(':');
    piezas[i] = hora_texto.substr(0, dos_puntos);
    if (dos_puntos == std::string_view::npos) break;
    hora_texto.remove_prefix(dos_puntos + 1);
  }
  auto hora = como_u32(leer_numero(piezas[0]));
  if (!hora) return std::nullopt;
  // Only unreadable text falls back to 0; a readable minute such as 75 is kept and makes `a_unix`
  // return nothing.
  std::uint32_t minuto = como_u32(leer_numero(piezas[1])).value_or(0);
  std::uint32_t segundo = como_u32(leer_numero(piezas[2])).value_or(0);
  std::int64_t desfase = p.size() > 4 ? offset_por_zona(p[4]) : 0;
  return a_unix(*anio, *mes, *dia, *hora, minuto, segundo, desfase);
}

}  // namespace

std::optional<std::uint64_t> leer_numero(std::string_view campo) {
  if (!campo.empty() && campo[0] == '+') campo.remove_prefix(1);
  if (campo.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : campo) {
    if (!es_digito(c)) return std::nullopt;
    std::uint64_t cifra = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap: after 1844674407370955161 a final 5 gives
    // exactly the 64-bit maximum, while a 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - cifra) / 10) return std::nullopt;
    n = n * 10 + cifra;
  }
  return n;
}

std::optional<std::int64_t> leer_numero_con_signo(std::string_view campo) {
  bool negativo = !campo.empty() && campo[0] == '-';
  if (negativo) campo.remove_prefix(1);
  auto n = leer_numero(campo);
  if (!n) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further, so that -9223372036854775808 is accepted; negating as
  // unsigned below avoids signed overflow for that value.
  if (*n > kMax + (negativo ? 1 : 0)) return std::nullopt;
  if (negativo) return static_cast<std::int64_t>(0 - *n);
  return static_cast<std::int64_t>(*n);
}

std::optional<std::uint64_t> parsear(std::string_view texto) {
  std::string_view t = base::recortar_espacios(texto);
  if (t.empty()) return std::nullopt;
  // The length test comes first because it guards the indexing that follows.
  bool forma_iso = t.size() >= 10 && es_digito(t[0]) && es_digito(t[1]) && es_digito(t[2]) &&
                   es_digito(t[3]) && t[4] == '-';
  return forma_iso ? parsear_rfc3339(t) : parsear_rfc822(t);
}

std::optional<std::int64_t> parsear_offset_iso(std::string_view texto) {
  std::string_view t = base::recortar_espacios(texto);
  if (t.empty() || t == "Z" || t == "z" || (t[0] != '+' && t[0] != '-')) return 0;
  std::int64_t signo = t[0] == '+' ? 1 : -1;
  int cifras[4];
  int n = 0;
  // Takes the first four digits and skips whatever lies between them, so "+05:30" and "+0530" both
  // give 5 * 3600 + 30 * 60 = 19800. The values are not range-checked, and "+5:30", with three
  // digits, counts as 0.
  for (char c : t.substr(1)) {
    if (!es_digito(c)) continue;
    cifras[n++] = c - '0';
    if (n == 4) break;
  }
  if (n < 4) return 0;
  std::int64_t horas = cifras[0] * 10 + cifras[1];
  std::int64_t minutos = cifras[2] * 10 + cifras[3];
  return (horas * 3600 + minutos * 60) * signo;
}

std::int64_t offset_por_zona(std::string_view zona) {
  if (zona.empty()) return 0;
  if (zona[0] == '+' || zona[0] == '-') return *parsear_offset_iso(zona);
  // Guards the three-byte copy below; longer or shorter words are not in the table anyway.
  if (zona.size() != 3) return 0;
  struct Zona { std::string_view nombre; std::int64_t horas; };
  static constexpr Zona kZonas[] = {{"GMT", 0},  {"UTC", 0},  {"EST", -5}, {"EDT", -4},
                                    {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6},
                                    {"PST", -8}, {"PDT", -7}};
  char mayus[3];
  for (int i = 0; i < 3; ++i) {
    mayus[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(zona[i])));
  }
  for (const Zona& z : kZonas) {
    if (z.nombre == std::string_view(mayus, 3)) return z.horas * 3600;
  }
  return 0;
}

std::int64_t dias_desde_civil(std::int64_t anio, std::uint32_t mes, std::uint32_t dia) {
  // Years are counted from March, which puts the leap day last and lets one formula give the day
  // of the year.
  std::int64_t y = anio - (mes <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down; year -1
  // falls in era -1 with `yoe` 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = mes > 2 ? static_cast<std::int64_t>(mes) - 3 : static_cast<std::int64_t>(mes) + 9;
  std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(dia) - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, `y` is 1969, `era` 4, `yoe` 369 and `doy` 306, so `doe` is 135080 and 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::optional<std::uint64_t> a_unix(std::int64_t anio, std::uint32_t mes, std::uint32_t dia,
                                    std::uint32_t hora, std::uint32_t minuto,
                                    std::uint32_t segundo, std::int64_t desfase) {
  // Days are checked only against 31, so 2023-02-31 carries over to 2023-03-03. The month must be
  // valid before `dias_desde_civil` runs.
  if (mes < 1 || mes > 12 || dia < 1 || dia > 31 || hora > 23 || minuto > 59 || segundo > 60) {
    return std::nullopt;
  }
  // Years that far out overflow the arithmetic below; no such instant fits 64 bits anyway.
  constexpr std::int64_t kAnioMaximo = 292277026596LL;
  if (anio > kAnioMaximo || anio < -kAnioMaximo) return std::nullopt;
  // Local time east of UTC is ahead, so the offset is subtracted. The wide type holds the sum
  // until the range test, which applies to the UTC instant: 1970-01-01 00:00 at +01:00 is -3600
  // and gives nothing.
  __int128 s = static_cast<__int128>(dias_desde_civil(anio, mes, dia)) * 86400 + hora * 3600 +
               minuto * 60 + segundo - desfase;
  if (s < 0 || s > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

}  // namespace foreign_feed::fecha
