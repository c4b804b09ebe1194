// Reading the dates that feeds and hand-written headers carry (RFC 3339 and RFC 822 texts)
// into Unix seconds. Lenient by design and with deliberate quirks that published sites rely
// on: unreadable input is never an error, only an absent date, and instants before 1970
// do not exist.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace foreign_feed::fecha {

// An RFC 3339 text (chosen when it starts with four digits and "-") or else an RFC 822 text;
// the first form never falls back to the second.
std::optional<std::uint64_t> parsear(std::string_view texto);

// The offset part of an RFC 3339 text in seconds east of UTC. Anything unreadable, and any
// offset with fewer than four digits, counts as 0; the result is never empty.
std::optional<std::int64_t> parsear_offset_iso(std::string_view texto);

// The zone word of an RFC 822 date in seconds east of UTC: numeric offsets and the ten North
// American and universal abbreviations; every other word is 0.
std::int64_t offset_por_zona(std::string_view zona);

// Unix seconds of a civil date and time (proleptic Gregorian) at `desfase` seconds east of
// UTC. The day may run past the month's end; a second of 60 counts as one more second.
// Nothing for fields out of range or an instant before 1970.
std::optional<std::uint64_t> a_unix(std::int64_t anio, std::uint32_t mes, std::uint32_t dia,
                                    std::uint32_t hora, std::uint32_t minuto,
                                    std::uint32_t segundo, std::int64_t desfase);

// Days from 1970-01-01 to a civil date (negative before it); month 1 to 12.
std::int64_t dias_desde_civil(std::int64_t anio, std::uint32_t mes, std::uint32_t dia);

// A field of a date text read as a number: an optional single "+", then one or more ASCII
// digits, nothing else. The signed form also takes a single "-". Nothing on overflow.
std::optional<std::uint64_t> leer_numero(std::string_view campo);
std::optional<std::int64_t> leer_numero_con_signo(std::string_view campo);

}  // namespace foreign_feed::fecha
