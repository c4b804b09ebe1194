// The line readers behind `leer`. Each answers nothing for a line (or field) it cannot read,
// which makes the whole line unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foreign_weblog/acceso.hpp"

namespace foreign_weblog::detalle {

// A JSON access-log line of an "http.log.access…" logger.
std::optional<Acceso> parsear_json(std::string_view linea);

// A combined or common line, with an optional leading virtual host.
std::optional<Acceso> parsear_combined(std::string_view linea);

// "10/Oct/2000:13:55:36 -0700" (the zone optional, "+0000" then) to seconds since the epoch, UTC.
// Independent of the process locale and time zone.
std::optional<std::int64_t> parsear_fecha(std::string_view fecha);

// A field in double quotes at the start of `texto`, with no escapes: the field and what
// follows its closing quote.
struct Entrecomillado {
  std::string_view campo;
  std::string_view resto;
};
std::optional<Entrecomillado> entre_comillas(std::string_view texto);

// A referrer or user agent trimmed; nothing when it is empty or "-".
std::optional<std::string> limpiar(std::string_view valor);

// The request target split at its first "?" into `ruta` and `consulta`.
void poner_objetivo(std::string_view objetivo, Acceso& acceso);

bool es_espacio(char c);
std::string_view sin_espacios_delante(std::string_view texto);
std::string_view recortar(std::string_view texto);

}  // namespace foreign_weblog::detalle
