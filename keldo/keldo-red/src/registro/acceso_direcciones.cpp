// Address texts: parsing for callers and tests, and the forms a log writes under its privacy.
#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "acceso_direccion.hpp"
#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace {

// A mapped address is ten zero octets, then FF FF; the IPv4 address sits in octets 12 to 15.
bool es_mapeada(const Ip& ip) {
  for (int i = 0; i < 10; ++i)
    if (ip.octetos[i] != 0) return false;
  return ip.octetos[10] == 0xFF && ip.octetos[11] == 0xFF;
}

char* octeto(char* p, unsigned v) {
  // The hundreds and tens tests keep leading zeros out, while % 10 keeps an inner one: 203 gives
  // '2', '0', '3' and 7 gives just '7'.
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

char* decimal(char* p, const std::uint8_t* o, bool cero_final) {
  for (int i = 0; i < 3; ++i) {
    p = octeto(p, o[i]);
    *p++ = '.';
  }
  return octeto(p, cero_final ? 0 : o[3]);
}

unsigned grupo(const Ip& ip, int i) { return (ip.octetos[2 * i] << 8) | ip.octetos[2 * i + 1]; }

char* hex(char* p, unsigned valor) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool empezado = false;
  for (int desplazamiento = 12; desplazamiento >= 0; desplazamiento -= 4) {
    const unsigned cifra = (valor >> desplazamiento) & 0xF;
    // The last digit is written even when all are zero, so 0x0db8 gives "db8" and 0 gives "0".
    empezado = empezado || cifra != 0 || desplazamiento == 0;
    if (empezado) *p++ = kHex[cifra];
  }
  return p;
}

// RFC 5952: lower-case groups without leading zeros, the first longest run of two or more
// zero groups as "::".
char* rfc5952(char* p, const Ip& ip) {
  int mejor = -1, largo_mejor = 0;
  for (int i = 0; i < 8;) {
    if (grupo(ip, i) != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && grupo(ip, j) == 0) ++j;
    // The strict comparison keeps the first of two equally long runs; a lone zero group is no run
    // and stays "0".
    if (j - i > largo_mejor && j - i >= 2) mejor = i, largo_mejor = j - i;
    i = j;
  }
  char* const inicio = p;
  for (int i = 0; i < 8; ++i) {
    if (i == mejor) {
      *p++ = ':';
      *p++ = ':';
      // The loop's own ++i skips the run's last group: a run of 5 at group 2 goes to 6, then 7.
      i += largo_mejor - 1;
      continue;
    }
    // No separator goes before the first group or after "::", which already ends in a colon;
    // testing `p > inicio` first avoids reading before the start.
    if (p > inicio && p[-1] != ':') *p++ = ':';
    p = hex(p, grupo(ip, i));
  }
  return p;
}

}  // namespace

std::optional<Ip> Ip::leer(std::string_view texto) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string t(texto);
  Ip ip;
  if (inet_pton(AF_INET, t.c_str(), ip.octetos.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, t.c_str(), ip.octetos.data()) == 1) return ip;
  return std::nullopt;
}

char* escribir_direccion(char* p, const Ip& ip, Privacidad privacidad) {
  if (privacidad == Privacidad::None) return p;
  const bool truncada = privacidad == Privacidad::Truncated;
  if (!ip.v6) return decimal(p, ip.octetos.data(), truncada);
  if (es_mapeada(ip)) {
    if (!truncada) {
      constexpr std::string_view kMapeada = "::ffff:";
      p = std::copy(kMapeada.begin(), kMapeada.end(), p);
    }
    return decimal(p, ip.octetos.data() + 12, truncada);
  }
  if (!truncada) return rfc5952(p, ip);
  // Only the first three groups (48 bits) are kept, zeros included: 2001:db8:1:2::5 becomes
  // "2001:db8:1::", and ::1 becomes "0:0:0::".
  for (int i = 0; i < 3; ++i) {
    p = hex(p, grupo(ip, i));
    *p++ = ':';
  }
  *p++ = ':';
  return p;
}

std::optional<std::string> truncar(const Ip& ip, Privacidad privacidad) {
  if (privacidad == Privacidad::None) return std::nullopt;
  char buf[kLargoDireccion];
  return std::string(buf, escribir_direccion(buf, ip, privacidad));
}

}  // namespace keldo_red::acceso
