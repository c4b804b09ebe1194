// Reading web-server access logs into request records. Two line formats are told apart per
// line: JSON access-log lines (keldo's own, and other servers' access loggers) and the
// combined/common format, optionally preceded by a virtual host. Both give the same record.
// Reading never fails: a line that yields no record is only counted. Pure functions, safe on
// any thread; records own their texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foreign_weblog {

// One request read from a log line.
struct Acceso {
  std::int64_t ts = 0;                 // seconds since 1970-01-01 UTC, fraction dropped
  std::string ip;                      // client address as written
  std::optional<std::string> host;     // request host or virtual host, as written
  std::string metodo;
  std::string ruta;                    // target up to its first "?"
  std::optional<std::string> consulta; // after the first "?"; present and empty for a trailing "?"
  std::uint16_t estado = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> referer;  // trimmed; absent when empty or "-"
  std::optional<std::string> agente;   // trimmed; absent when empty or "-"
  std::optional<double> duracion_ms;   // JSON lines only

  // Whether the user agent names a robot (ASCII case-insensitive markers); no agent, no robot.
  bool es_robot() const;

  bool operator==(const Acceso&) const = default;
};

// The result of reading one text: every line lands in exactly one of the three.
struct Lectura {
  std::vector<Acceso> accesos;  // in line order
  std::uint64_t ilegibles = 0;  // non-blank lines that gave no record
  std::uint64_t vacias = 0;     // empty or whitespace-only lines
};

// Reads every line of a whole log. Lines end at "\n"; a "\r" just before it is dropped.
Lectura leer(std::string_view texto);

}  // namespace foreign_weblog
