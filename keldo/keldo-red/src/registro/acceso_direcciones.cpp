// Address texts: parsing for callers and tests, and the forms a log writes under its privacy.
#include <arpa/inet.h>

#include "acceso_direccion.hpp"
#include <string>

#include "keldo_red/acceso.hpp"

namespace keldo_red::acceso {
namespace {

bool es_mapeada(const Ip& ip) {
  for (int i = 0; i < 10; ++i)
    if (ip.octetos[i] != 0) return false;
  return ip.octetos[10] == 0xFF && ip.octetos[11] == 0xFF;
}

char* octeto(char* p, unsigned v) {
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

void decimal(std::string& s, const std::uint8_t* o, bool cero_final) {
  char buf[16];
  char* p = buf;
  for (int i = 0; i < 3; ++i) {
    p = octeto(p, o[i]);
    *p++ = '.';
  }
  p = octeto(p, cero_final ? 0 : o[3]);
  s.append(buf, p);
}

unsigned grupo(const Ip& ip, int i) { return (ip.octetos[2 * i] << 8) | ip.octetos[2 * i + 1]; }

void hex(std::string& s, unsigned valor) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool empezado = false;
  for (int desplazamiento = 12; desplazamiento >= 0; desplazamiento -= 4) {
    const unsigned cifra = (valor >> desplazamiento) & 0xF;
    empezado = empezado || cifra != 0 || desplazamiento == 0;
    if (empezado) s.push_back(kHex[cifra]);
  }
}

// RFC 5952: lower-case groups without leading zeros, the first longest run of two or more
// zero groups as "::".
void rfc5952(std::string& s, const Ip& ip) {
  int mejor = -1, largo_mejor = 0;
  for (int i = 0; i < 8;) {
    if (grupo(ip, i) != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && grupo(ip, j) == 0) ++j;
    if (j - i > largo_mejor && j - i >= 2) mejor = i, largo_mejor = j - i;
    i = j;
  }
  const std::size_t inicio = s.size();
  for (int i = 0; i < 8; ++i) {
    if (i == mejor) {
      s += "::";
      i += largo_mejor - 1;
      continue;
    }
    if (s.size() > inicio && s.back() != ':') s += ':';
    hex(s, grupo(ip, i));
  }
}

}  // namespace

std::optional<Ip> Ip::leer(std::string_view texto) {
  std::string t(texto);
  Ip ip;
  if (inet_pton(AF_INET, t.c_str(), ip.octetos.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, t.c_str(), ip.octetos.data()) == 1) return ip;
  return std::nullopt;
}

bool escribir_direccion(std::string& s, const Ip& ip, Privacidad privacidad) {
  if (privacidad == Privacidad::None) return false;
  const bool truncada = privacidad == Privacidad::Truncated;
  if (!ip.v6) {
    decimal(s, ip.octetos.data(), truncada);
  } else if (es_mapeada(ip)) {
    if (!truncada) s += "::ffff:";
    decimal(s, ip.octetos.data() + 12, truncada);
  } else if (!truncada) {
    rfc5952(s, ip);
  } else {
    for (int i = 0; i < 3; ++i) {
      hex(s, grupo(ip, i));
      s += ':';
    }
    s += ':';
  }
  return true;
}

std::optional<std::string> truncar(const Ip& ip, Privacidad privacidad) {
  std::string s;
  if (!escribir_direccion(s, ip, privacidad)) return std::nullopt;
  return s;
}

}  // namespace keldo_red::acceso
