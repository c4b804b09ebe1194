/*
 * Checks how dates written in page headers are read, printed and turned into seconds. Header text
 * or a TOML date goes through local into a Local, which keeps the fields as written along with an
 * optional offset, and larga and rfc2822 print from it. The function segundos takes the same kinds
 * of value to a Unix time, and dia goes back from a Unix time to a calendar day. An input that
 * cannot be read gives nullopt instead of an error.
 */
#include "pelmo_proyectar/fechas.hpp"

#include <gtest/gtest.h>

#include "foreign_feed/fecha.hpp"

namespace pelmo_proyectar::fechas {
namespace {

// An offset left out means that none was written, which is not the same as 0: the first prints as
// -0000 and the second as +0000.
Local en(std::int32_t a, std::uint32_t m, std::uint32_t d, std::uint32_t h = 0,
         std::uint32_t mi = 0, std::uint32_t s = 0, std::optional<std::int32_t> desfase = {}) {
  Local l;
  l.anio = a; l.mes = m; l.dia = d; l.hora = h; l.minuto = mi; l.segundo = s; l.desfase = desfase;
  return l;
}

// Quirks kept on purpose: sites already publish dates read this way.
TEST(LocalDate, ReadsWhatWasWrittenWithItsQuirks) {
  // Offsets are held in minutes, so "+05:30" is 5 * 60 + 30 = 330 and "-08:00" is -480. Month and
  // day are checked only against 1 to 12 and 1 to 31, which is why February 31 is read but day 32
  // is refused.
  struct Caso { std::string_view texto; std::optional<Local> esperado; };
  // The list type is spelled out because a loop cannot deduce it from nested braces.
  for (const Caso& c : std::initializer_list<Caso>{
           {"2024-03-05", en(2024, 3, 5)},
           {"  2024-03-05\n", en(2024, 3, 5)},
           {"2024-03-05 10:20", en(2024, 3, 5, 10, 20)},
           {"2024-03-05T10:20:3", en(2024, 3, 5, 10, 20)},       // 16 to 18 bytes: second 0
           {"2024-03-05T10:20:30", en(2024, 3, 5, 10, 20, 30)},
           {"2024-03-05x10y20z30", en(2024, 3, 5, 10, 20, 30)},  // separators never looked at
           {"2024-03-05T10:20:30.250+05:30", en(2024, 3, 5, 10, 20, 30, 330)},
           {"2024-03-05T10:20:30+0530", en(2024, 3, 5, 10, 20, 30, 330)},
           {"2024-03-05T10:20:30+05", en(2024, 3, 5, 10, 20, 30, 300)},
           {"2024-03-05T10:20:30-08:00", en(2024, 3, 5, 10, 20, 30, -480)},
           {"2024-03-05T10:20:30Z", en(2024, 3, 5, 10, 20, 30, 0)},
           {"2024-03-05T10:20:30z", en(2024, 3, 5, 10, 20, 30, 0)},
           {"2024-03-05T99:99:99", en(2024, 3, 5, 99, 99, 99)},  // time not range-checked
           {"2024-02-31", en(2024, 2, 31)},
           {"2024-03-05T10:20:30 +05:30", std::nullopt},          // space before the offset
           {"2024-03-05T10:20:30+5", std::nullopt},
           {"2024-03-05T10:20:30EST", std::nullopt},
           {"2024-03-05T10", std::nullopt},
           {"2024-03-05T10:2x", std::nullopt},
           {"2024-3-5", std::nullopt},
           {"2024-13-05", std::nullopt},
           {"2024-00-05", std::nullopt},
           {"2024-03-32", std::nullopt},
           {"2024/03/05", std::nullopt},
           {"20é4-03-05", std::nullopt},
           {"", std::nullopt}}) {
    EXPECT_EQ(local(c.texto), c.esperado) << c.texto;
  }
}

TEST(LocalDate, OtherValueKinds) {
  EXPECT_EQ(local(ValorCabecera{}), std::nullopt);
  FechaHoraToml t;
  t.fecha = FechaHoraToml::Fecha{2024, 3, 5};
  // The fraction is in nanoseconds: 250000000 prints as ".25", with its trailing zeros dropped.
  // Local has no field for it, so the comparison below sees just 30 seconds.
  t.hora = FechaHoraToml::Hora{10, 20, 30, 250000000};
  t.desfase = 330;
  EXPECT_EQ(texto_rfc3339(t), "2024-03-05T10:20:30.25+05:30");
  EXPECT_EQ(local(t), en(2024, 3, 5, 10, 20, 30, 330));
  t.desfase = 0;
  EXPECT_EQ(texto_rfc3339(t), "2024-03-05T10:20:30.25Z");
  // A time without a date can still be printed, but it gives neither a Local nor a number of
  // seconds.
  FechaHoraToml solo_hora;
  solo_hora.hora = FechaHoraToml::Hora{7, 32, 0};
  EXPECT_EQ(texto_rfc3339(solo_hora), "07:32:00");
  EXPECT_EQ(local(solo_hora), std::nullopt);
  EXPECT_EQ(segundos(solo_hora), std::nullopt);
}

TEST(LocalDate, LongForms) {
  // Only the exact codes "es" and "en" have a long form; "es-PE" and "EN" get the numeric one.
  // That form pads the year to four digits, so 987 becomes "0987", while the long forms leave it
  // bare. The offset of 60 does not move the day.
  struct Caso { Local fecha; std::string_view idioma, esperado; };
  for (const Caso& c : std::initializer_list<Caso>{
           {en(2024, 3, 5), "es", "5 de marzo de 2024"},
           {en(2024, 3, 5), "en", "March 5, 2024"},
           {en(2024, 3, 5), "es-PE", "2024-03-05"},
           {en(2024, 3, 5), "EN", "2024-03-05"},
           {en(2024, 3, 5), "", "2024-03-05"},
           {en(987, 12, 31, 23, 0, 0, 60), "es", "31 de diciembre de 987"},
           {en(987, 9, 1), "en", "September 1, 987"},
           {en(987, 9, 1), "fr", "0987-09-01"}}) {
    EXPECT_EQ(c.fecha.larga(c.idioma), c.esperado) << c.idioma;
  }
}

TEST(LocalDate, Rfc2822KeepsTheWrittenOffset) {
  // Fields are printed as written, never shifted to UTC, and the minutes turn into hours and
  // minutes: 330 gives "+0530". The hour 99 passes through as well.
  struct Caso { Local fecha; std::string_view esperado; };
  for (const Caso& c : std::initializer_list<Caso>{
           {en(2024, 3, 5, 10, 20, 30), "Tue, 05 Mar 2024 10:20:30 -0000"},
           {en(2024, 3, 5, 10, 20, 30, 330), "Tue, 05 Mar 2024 10:20:30 +0530"},
           {en(2024, 3, 5, 10, 20, 30, -480), "Tue, 05 Mar 2024 10:20:30 -0800"},
           {en(2024, 3, 5, 10, 20, 30, 0), "Tue, 05 Mar 2024 10:20:30 +0000"},
           {en(1970, 1, 1), "Thu, 01 Jan 1970 00:00:00 -0000"},
           {en(1969, 12, 31), "Wed, 31 Dec 1969 00:00:00 -0000"},  // before 1970 still has a weekday
           {en(1, 1, 1), "Mon, 01 Jan 0001 00:00:00 -0000"},
           {en(2024, 2, 31), "Sat, 31 Feb 2024 00:00:00 -0000"},   // weekday of March 2
           {en(2024, 3, 5, 99, 99, 99), "Tue, 05 Mar 2024 99:99:99 -0000"}}) {
    EXPECT_EQ(c.fecha.rfc2822(), c.esperado);
  }
}

TEST(Segundos, TextsAndValues) {
  // Midnight UTC of March 5, 2024. The rows below add 37230 for 10:20:30, which is 36000 + 1200 +
  // 30.
  constexpr std::uint64_t k20240305 = 1709596800;
  struct Caso { ValorCabecera valor; std::optional<std::uint64_t> esperado; };
  FechaHoraToml toml;
  toml.fecha = FechaHoraToml::Fecha{2024, 3, 5};
  toml.hora = FechaHoraToml::Hora{10, 20, 30};
  toml.desfase = 0;
  FechaHoraToml fecha_sola;
  fecha_sola.fecha = FechaHoraToml::Fecha{2024, 3, 5};
  // Text without an offset counts as UTC, and a date alone as its midnight. The result is
  // unsigned, so a day before 1970 has no value. The full TOML row is checked against the feed
  // parser, which ties the two readers together.
  for (const Caso& c : std::initializer_list<Caso>{
           {std::string_view("2024-03-05"), k20240305},
           {std::string_view(" 2024-03-05T10:20:30 "), k20240305 + 37230},
           {std::string_view("Tue, 05 Mar 2024 10:20:30 GMT"), k20240305 + 37230},
           {std::string_view("1969-12-31"), std::nullopt},
           {std::string_view("soon"), std::nullopt},
           {toml, foreign_feed::fecha::parsear("2024-03-05T10:20:30Z")},
           {fecha_sola, k20240305},
           {ValorCabecera{}, std::nullopt}}) {
    EXPECT_EQ(segundos(c.valor), c.esperado);
  }
}

TEST(Dia, FirstTenCharactersOfTheUtcForm) {
  EXPECT_EQ(dia(0), "1970-01-01");
  // The last second of a leap day; one more would already be March 1. The next line tests the same
  // edge on an ordinary day.
  EXPECT_EQ(dia(951868799), "2000-02-29");
  EXPECT_EQ(dia(1709596800 + 86399), "2024-03-05");
}

}  // namespace
}  // namespace pelmo_proyectar::fechas
