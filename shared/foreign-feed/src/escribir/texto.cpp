// The text helpers shared by every feed and sitemap writer: XML escaping and the two
// textual forms of an instant.
#include <array>
#include <cstdio>

#include "foreign_feed/escribir.hpp"

namespace foreign_feed::escribir {
namespace {

struct Civil {
  std::uint64_t anio;
  unsigned mes, dia, hora, minuto, segundo;
  std::uint64_t dias;  // since 1970-01-01
};

// Calendar date and time of day of an instant (proleptic Gregorian, 400-year eras).
Civil civil(std::uint64_t segundos) {
  Civil c{};
  c.dias = segundos / 86400;
  std::uint64_t del_dia = segundos - c.dias * 86400;
  std::uint64_t z = c.dias + 719468;
  std::uint64_t era = z / 146097;
  std::uint64_t doe = z - era * 146097;
  std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::uint64_t mp = (5 * doy + 2) / 153;
  c.dia = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.mes = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.anio = yoe + era * 400 + (c.mes <= 2 ? 1 : 0);
  c.hora = static_cast<unsigned>(del_dia / 3600);
  c.minuto = static_cast<unsigned>(del_dia % 3600 / 60);
  c.segundo = static_cast<unsigned>(del_dia % 60);
  return c;
}

}  // namespace

std::string escapar_xml(std::string_view texto) {
  std::string salida;
  salida.reserve(texto.size());
  // Byte by byte is character by character here: every byte of a multi-byte UTF-8
  // sequence is at least 0x80 and passes unchanged.
  for (char c : texto) {
    switch (c) {
      case '&': salida += "&amp;"; break;
      case '<': salida += "&lt;"; break;
      case '>': salida += "&gt;"; break;
      case '"': salida += "&quot;"; break;
      case '\'': salida += "&apos;"; break;
      case '\t': case '\n': case '\r': salida += c; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) salida += c;  // other C0 controls: dropped
    }
  }
  return salida;
}

std::string rfc3339(std::uint64_t segundos) {
  Civil c = civil(segundos);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04llu-%02u-%02uT%02u:%02u:%02uZ",
                        static_cast<unsigned long long>(c.anio), c.mes, c.dia, c.hora, c.minuto,
                        c.segundo);
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string rfc822(std::uint64_t segundos) {
  static constexpr std::array<const char*, 7> kDias = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMeses = {"Jan", "Feb", "Mar", "Apr",
                                                         "May", "Jun", "Jul", "Aug",
                                                         "Sep", "Oct", "Nov", "Dec"};
  Civil c = civil(segundos);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%s, %02u %s %04llu %02u:%02u:%02u GMT", kDias[c.dias % 7],
                        c.dia, kMeses[c.mes - 1], static_cast<unsigned long long>(c.anio), c.hora,
                        c.minuto, c.segundo);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace foreign_feed::escribir
