/*
 * Reads the date values of a header and writes them back out in several forms. local() keeps the
 * date, time and offset as written, and Local prints them for readers or for RFC 2822; segundos()
 * goes separately to a count of seconds, and dia() turns such a count back into a day. Strings and
 * TOML date-times share one road, since texto() first brings both to text. Input that neither
 * reader understands comes back as nullopt.
 */
#include "pelmo_proyectar/fechas.hpp"

#include <array>
#include <cstdio>

#include "base/espacios.hpp"
#include "foreign_feed/escribir.hpp"
#include "foreign_feed/fecha.hpp"

namespace pelmo_proyectar::fechas {
namespace {

using foreign_feed::fecha::leer_numero;
using foreign_feed::fecha::leer_numero_con_signo;

constexpr std::array<const char*, 12> kMesesEs = {"enero",      "febrero", "marzo",     "abril",
                                                  "mayo",       "junio",   "julio",     "agosto",
                                                  "septiembre", "octubre", "noviembre", "diciembre"};
constexpr std::array<const char*, 12> kMesesEn = {"January",   "February", "March",    "April",
                                                  "May",       "June",     "July",     "August",
                                                  "September", "October",  "November", "December"};
constexpr std::array<const char*, 7> kDias = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while an ASCII byte never
// matches.
bool es_continuacion(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes [desde, desde + n) of `t`; empty (which no number read accepts) when they run past
// its end or start or end inside a multi-byte character.
std::string_view bytes(std::string_view t, std::size_t desde, std::size_t n) {
  if (desde + n > t.size()) return {};
  if (es_continuacion(t[desde]) || (desde + n < t.size() && es_continuacion(t[desde + n]))) {
    return {};
  }
  return t.substr(desde, n);
}

std::optional<std::uint32_t> numero(std::string_view campo) {
  auto n = leer_numero(campo);
  if (!n || *n > 9999) return std::nullopt;  // fields of at most four bytes
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::int32_t> numero_con_signo(std::string_view campo) {
  auto n = leer_numero_con_signo(campo);
  if (!n || *n > 9999 || *n < -9999) return std::nullopt;
  return static_cast<std::int32_t>(*n);
}

// The text of a header value: strings as they are, date-times through their RFC 3339 form.
std::optional<std::string> texto(const ValorCabecera& valor) {
  if (const auto* t = std::get_if<std::string_view>(&valor)) return std::string(*t);
  if (const auto* f = std::get_if<FechaHoraToml>(&valor)) return texto_rfc3339(*f);
  return std::nullopt;
}

// What follows the seconds: fractions dropped, then "", "Z" or a signed offset.
struct Desfase {
  bool legible;
  std::optional<std::int32_t> minutos;  // absent when none was written
};

Desfase desfase_de(std::string_view resto) {
  // Skips ".250" in ".250+02:00", leaving "+02:00" for the offset.
  std::size_t i = 0;
  while (i < resto.size() && ((resto[i] >= '0' && resto[i] <= '9') || resto[i] == '.')) ++i;
  resto.remove_prefix(i);
  if (resto.empty()) return {true, std::nullopt};
  if (resto == "Z" || resto == "z") return {true, 0};
  if ((resto[0] != '+' && resto[0] != '-') || resto.size() < 3) return {false, std::nullopt};
  std::int32_t signo = resto[0] == '+' ? 1 : -1;
  auto horas = numero_con_signo(bytes(resto, 1, 2));
  if (!horas) return {false, std::nullopt};
  // Six bytes or more are read as +hh:mm, with minutes at byte 4; five as +hhmm, with minutes at
  // byte 3; shorter ones have no minutes.
  std::string_view campo_minutos = resto.size() >= 6   ? bytes(resto, 4, 2)
                                   : resto.size() >= 5 ? bytes(resto, 3, 2)
                                                       : std::string_view();
  std::int32_t minutos = numero_con_signo(campo_minutos).value_or(0);
  // The sign covers hours and minutes together: "-03:30" gives (3 * 60 + 30) * -1 = -210.
  return {true, (*horas * 60 + minutos) * signo};
}

}  // namespace

std::string texto_rfc3339(const FechaHoraToml& v) {
  std::string salida;
  char buf[48];
  if (v.fecha) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", v.fecha->anio, v.fecha->mes, v.fecha->dia);
    salida += buf;
  }
  if (v.hora) {
    if (v.fecha) salida += 'T';
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", v.hora->hora, v.hora->minuto, v.hora->segundo);
    salida += buf;
    if (v.hora->nanosegundo != 0) {
      std::snprintf(buf, sizeof buf, ".%09u", v.hora->nanosegundo);
      std::string fraccion(buf);
      // nanosegundo is not zero here, so a digit remains after the dot: 250000000 gives
      // ".250000000" and then ".25".
      fraccion.erase(fraccion.find_last_not_of('0') + 1);
      salida += fraccion;
    }
  }
  if (v.desfase) {
    if (*v.desfase == 0) {
      salida += 'Z';
    } else {
      // Minutes are split without their sign: -90 gives 90, then 1 and 30, printed as "-01:30".
      std::int32_t m = *v.desfase < 0 ? -*v.desfase : *v.desfase;
      std::snprintf(buf, sizeof buf, "%c%02d:%02d", *v.desfase < 0 ? '-' : '+', m / 60, m % 60);
      salida += buf;
    }
  }
  return salida;
}

std::optional<Local> local(const ValorCabecera& valor) {
  std::optional<std::string> propio = texto(valor);
  if (!propio) return std::nullopt;
  // t only points into propio, which has to live as long as t is read.
  std::string_view t = base::recortar_espacios(*propio);

  Local l;
  auto anio = numero(bytes(t, 0, 4));
  auto mes = numero(bytes(t, 5, 2));
  auto dia = numero(bytes(t, 8, 2));
  // The three reads come first: a day found at bytes 8 and 9 proves that t[4] and t[7] exist.
  if (!anio || !mes || !dia || t[4] != '-' || t[7] != '-') return std::nullopt;
  // larga() and rfc2822() index the month tables with mes - 1 and rely on this range.
  if (*mes < 1 || *mes > 12 || *dia < 1 || *dia > 31) return std::nullopt;
  l.anio = static_cast<std::int32_t>(*anio);
  l.mes = *mes;
  l.dia = *dia;
  if (t.size() == 10) return l;

  // Separators at bytes 10, 13 and 16 are never looked at.
  auto hora = numero(bytes(t, 11, 2));
  auto minuto = numero(bytes(t, 14, 2));
  if (!hora || !minuto) return std::nullopt;
  l.hora = *hora;
  l.minuto = *minuto;
  // Seconds are optional: "2024-05-06T07:08" gives 0, whereas a missing hour or minute rejects the
  // value.
  l.segundo = numero(bytes(t, 17, 2)).value_or(0);

  std::string_view resto = t.size() > 19 && !es_continuacion(t[19]) ? t.substr(19) : std::string_view();
  Desfase desfase = desfase_de(resto);
  if (!desfase.legible) return std::nullopt;
  l.desfase = desfase.minutos;
  return l;
}

std::string Local::larga(std::string_view idioma) const {
  if (idioma == "es") {
    return std::to_string(dia) + " de " + kMesesEs[mes - 1] + " de " + std::to_string(anio);
  }
  if (idioma == "en") {
    return std::string(kMesesEn[mes - 1]) + " " + std::to_string(dia) + ", " + std::to_string(anio);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", anio, mes, dia);
  return buf;
}

std::string Local::rfc2822() const {
  std::int64_t dias = foreign_feed::fecha::dias_desde_civil(anio, mes, dia);
  // Day 0, 1970-01-01, was a Thursday, index 3. For 2024-01-01 the count is 19723, and 19726 % 7
  // is 0, Monday. The added 7 and second % 7 keep earlier days in range: -4 gives -1, then 6,
  // Sunday.
  std::int64_t semana = ((dias + 3) % 7 + 7) % 7;
  // RFC 2822 uses -0000 for a time whose local zone is not stated, which is the case when no
  // offset was written.
  char zona[16] = "-0000";
  if (desfase) {
    std::int32_t m = *desfase < 0 ? -*desfase : *desfase;
    std::snprintf(zona, sizeof zona, "%c%02d%02d", *desfase < 0 ? '-' : '+', m / 60, m % 60);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %.3s %04d %02u:%02u:%02u %s", kDias[semana], dia, kMesesEn[mes - 1], anio,
                hora, minuto, segundo, zona);
  return buf;
}

std::optional<std::uint64_t> segundos(const ValorCabecera& valor) {
  std::optional<std::string> propio = texto(valor);
  if (!propio) return std::nullopt;
  std::string t(base::recortar_espacios(*propio));
  if (auto s = foreign_feed::fecha::parsear(t)) return s;
  // A value without a zone is taken as UTC: ten bytes are a bare date and get midnight, anything
  // else only a Z. If this fails too, the result is nullopt.
  return foreign_feed::fecha::parsear(t + (t.size() == 10 ? "T00:00:00Z" : "Z"));
}

std::string dia(std::uint64_t segundos) { return foreign_feed::escribir::rfc3339(segundos).substr(0, 10); }

}  // namespace pelmo_proyectar::fechas
