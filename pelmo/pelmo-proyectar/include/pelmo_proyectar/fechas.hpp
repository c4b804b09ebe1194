// Dates of entry headers, read two ways: as an instant (Unix seconds) to sort, fill feeds and
// write machine-readable dates, and as the date and time exactly as the author wrote them, to
// print a long human date and an RFC 2822 date with the author's own offset. Pure functions;
// unreadable input gives an absent date, never an error. The readers keep lenient quirks on
// purpose (see the tests): published sites depend on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pelmo_proyectar::fechas {

// A TOML date-time as the header reader delivers it, in any of its four kinds: offset
// date-time, local date-time, local date or local time.
struct FechaHoraToml {
  struct Fecha {
    std::int32_t anio;
    std::uint32_t mes, dia;
  };
  struct Hora {
    std::uint32_t hora, minuto, segundo;
    std::uint32_t nanosegundo = 0;
  };
  std::optional<Fecha> fecha;
  std::optional<Hora> hora;
  std::optional<std::int32_t> desfase;  // minutes east of UTC; absent for local kinds
};

// The RFC 3339 text of a TOML date-time, "T" between date and time, "Z" for offset zero.
std::string texto_rfc3339(const FechaHoraToml& valor);

// One header value as the date readers take it: a TOML string, a TOML date-time (read
// through its RFC 3339 text), or any other kind (which never gives a date).
using ValorCabecera = std::variant<std::monostate, std::string_view, FechaHoraToml>;

// A date and time as written, never converted to another zone.
struct Local {
  std::optional<std::int32_t> desfase;  // minutes east of UTC; absent when none was written
  std::int32_t anio = 0;     // 0 to 9999
  std::uint32_t mes = 1;     // 1 to 12
  std::uint32_t dia = 1;     // 1 to 31, whatever the month's length
  std::uint32_t hora = 0;    // 0 to 99 as written
  std::uint32_t minuto = 0;  // 0 to 99 as written
  std::uint32_t segundo = 0; // 0 to 99 as written

  // "5 de marzo de 2024" for "es", "March 5, 2024" for "en", "2024-03-05" for any other code.
  std::string larga(std::string_view idioma) const;
  // "Tue, 05 Mar 2024 10:20:30 +0530"; "-0000" when no offset was written.
  std::string rfc2822() const;

  bool operator==(const Local&) const = default;
};

std::optional<Local> local(const ValorCabecera& valor);

// Unix seconds of a header value; a date alone is midnight UTC, a time without offset is UTC.
std::optional<std::uint64_t> segundos(const ValorCabecera& valor);

// The UTC day "YYYY-MM-DD" of an instant.
std::string dia(std::uint64_t segundos);

}  // namespace pelmo_proyectar::fechas
