// Address texts: parsing for callers and tests, and the forms a log writes under its privacy.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace {

// Looks only at the bytes, not at `v6`, so `truncar` handles plain IPv4 before calling it.
bool es_mapeada(const Ip& ip) {
  for (int i = 0; i < 10; ++i)
    if (ip.octetos[i] != 0) return false;
  return ip.octetos[10] == 0xFF && ip.octetos[11] == 0xFF;
}

std::string decimal(const std::uint8_t* o, bool cero_final) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", o[0], o[1], o[2], cero_final ? 0u : o[3]);
  return std::string(buf, n);
}

unsigned grupo(const Ip& ip, int i) { return (ip.octetos[2 * i] << 8) | ip.octetos[2 * i + 1]; }

void hex(std::string& s, unsigned valor) {
  char buf[8];
  s.append(buf, std::snprintf(buf, sizeof buf, "%x", valor));
}

// RFC 5952: lower-case groups without leading zeros, the first longest run of two or more
// zero groups as "::".
std::string rfc5952(const Ip& ip) {
  int mejor = -1, largo_mejor = 0;
  for (int i = 0; i < 8;) {
    if (grupo(ip, i) != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && grupo(ip, j) == 0) ++j;
    // The strict comparison keeps the first of equal runs; a lone zero group stays written as 0.
    if (j - i > largo_mejor && j - i >= 2) mejor = i, largo_mejor = j - i;
    i = j;
  }
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i == mejor) {
      s += "::";
      // The loop's own `++i` steps over the last group of the run.
      i += largo_mejor - 1;
      continue;
    }
    if (!s.empty() && s.back() != ':') s += ':';
    hex(s, grupo(ip, i));
  }
  return s;
}

}  // namespace

// Tries IPv4, then IPv6; the copy supplies the terminating NUL that `inet_pton` needs and a
// `string_view` may lack.
std::optional<Ip> Ip::leer(std::string_view texto) {
  std::string t(texto);
  Ip ip;
  if (inet_pton(AF_INET, t.c_str(), ip.octetos.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, t.c_str(), ip.octetos.data()) == 1) return ip;
  return std::nullopt;
}

std::optional<std::string> truncar(const Ip& ip, Privacidad privacidad) {
  if (privacidad == Privacidad::None) return std::nullopt;
  const bool truncada = privacidad == Privacidad::Truncated;
  if (!ip.v6) return decimal(ip.octetos.data(), truncada);
  if (es_mapeada(ip)) {
    std::string v4 = decimal(ip.octetos.data() + 12, truncada);
    return truncada ? v4 : "::ffff:" + v4;
  }
  if (!truncada) return rfc5952(ip);
  // Keeps the first 48 bits, and the closing "::" stands for the zeroed rest: 2001:db8:1:2::5
  // becomes 2001:db8:1::, while ::1 becomes 0:0:0::.
  std::string s;
  for (int i = 0; i < 3; ++i) {
    hex(s, grupo(ip, i));
    s += ':';
  }
  s += ':';
  return s;
}

}  // namespace keldo_red::acceso
