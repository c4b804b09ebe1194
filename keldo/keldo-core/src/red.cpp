#include "keldo_core/red.hpp"

#include "citar.hpp"

#include <arpa/inet.h>

#include <array>
#include <charconv>

namespace keldo_core::red {

namespace {

constexpr std::array<uint8_t, 12> kPrefijoMapeado = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool es_mapeada(const Ip& ip) {
  return ip.v6 && std::equal(kPrefijoMapeado.begin(), kPrefijoMapeado.end(), ip.octetos.begin());
}

std::string punteada(const uint8_t* o) {
  // Written into room of its own and made a string once: it is in every request's log line and
  // forwarding fields, where growing a string digit by digit cost more than the rest of it.
  char t[16];
  char* p = t;
  for (int i = 0; i < 4; ++i) {
    if (i) *p++ = '.';
    p = std::to_chars(p, p + 3, o[i]).ptr;
  }
  return std::string(t, p);
}

// RFC 5952: groups in lower-case hex without leading zeros, the longest run of two or more zero
// groups (the first of equal runs) as "::", and a mapped address with its IPv4 tail.
std::string texto_v6(const Ip& ip) {
  if (es_mapeada(ip)) return "::ffff:" + punteada(&ip.octetos[12]);
  std::array<uint16_t, 8> g{};
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(ip.octetos[2 * i] << 8 | ip.octetos[2 * i + 1]);
  int mejor = -1, largo_mejor = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > largo_mejor) { mejor = i; largo_mejor = j - i; }
    i = j;
  }
  if (largo_mejor < 2) mejor = -1;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 8; ++i) {
    if (i == mejor) {
      s += "::";
      i += largo_mejor - 1;
      continue;
    }
    if (!s.empty() && s.back() != ':') s += ':';
    bool escrito = false;
    for (int corrimiento = 12; corrimiento >= 0; corrimiento -= 4) {
      const int d = g[i] >> corrimiento & 0xf;
      if (d != 0 || escrito || corrimiento == 0) {
        s += kHex[d];
        escrito = true;
      }
    }
  }
  return s;
}

// Unsigned decimal with one optional "+"; `nullopt` for anything else or above `maximo`.
std::optional<unsigned> decimal(std::string_view t, unsigned maximo) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned valor = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    valor = valor * 10 + static_cast<unsigned>(c - '0');
    if (valor > maximo) return std::nullopt;
  }
  return valor;
}

}  // namespace

std::optional<Ip> Ip::leer(std::string_view texto) {
  if (texto.empty() || texto.size() > 64 || texto.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string z(texto);
  Ip ip;
  if (inet_pton(AF_INET, z.c_str(), ip.octetos.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, z.c_str(), ip.octetos.data()) == 1) return ip;
  return std::nullopt;
}

Ip Ip::sin_mapeo() const {
  if (!es_mapeada(*this)) return *this;
  return v4_de({octetos[12], octetos[13], octetos[14], octetos[15]});
}

std::string Ip::texto() const { return v6 ? texto_v6(*this) : punteada(octetos.data()); }

std::optional<DireccionSocket> DireccionSocket::leer(std::string_view texto) {
  const size_t dos_puntos = texto.rfind(':');
  if (dos_puntos == std::string_view::npos) return std::nullopt;
  std::string_view host = texto.substr(0, dos_puntos);
  const std::string_view puerto = texto.substr(dos_puntos + 1);
  const bool corchetes = host.starts_with('[') && host.ends_with(']');
  if (corchetes) host = host.substr(1, host.size() - 2);
  const std::optional<Ip> ip = Ip::leer(host);
  if (!ip || ip->v6 != corchetes || puerto.empty() || puerto.front() == '+') return std::nullopt;
  const std::optional<unsigned> p = decimal(puerto, 65535);
  if (!p) return std::nullopt;
  return DireccionSocket{*ip, static_cast<uint16_t>(*p)};
}

std::string DireccionSocket::texto() const {
  const std::string host = ip.v6 ? "[" + ip.texto() + "]" : ip.texto();
  return host + ":" + std::to_string(puerto);
}

std::string mensaje(const RedInvalida& e) { return "red inválida: " + e.texto; }

std::string depuracion(const RedInvalida& e) { return "RedInvalida(" + citar(e.texto) + ")"; }

base::Resultado<Red, RedInvalida> Red::from_str(std::string_view texto) {
  const size_t barra = texto.find('/');
  const std::optional<Ip> ip = Ip::leer(texto.substr(0, barra));
  if (!ip) return base::fallo(RedInvalida{std::string(texto)});
  const unsigned maximo = ip->v6 ? 128 : 32;
  if (barra == std::string_view::npos) return Red(*ip, static_cast<uint8_t>(maximo));
  const std::optional<unsigned> prefijo = decimal(texto.substr(barra + 1), 255);
  if (!prefijo || *prefijo > maximo) return base::fallo(RedInvalida{std::string(texto)});
  return Red(*ip, static_cast<uint8_t>(*prefijo));
}

std::vector<Red> Red::internas() {
  // Past the usual private and local ranges: the IPv6 forms that embed an IPv4 address (NAT64,
  // 6to4), so that no IPv6 text reaches an IPv4 host inside, and the IPv4 blocks that are no
  // public destination (IETF protocol assignments, benchmarking, reserved).
  static constexpr std::array<std::string_view, 19> kInternas = {
      "0.0.0.0/8",      "10.0.0.0/8",     "100.64.0.0/10", "127.0.0.0/8",    "169.254.0.0/16",
      "172.16.0.0/12",  "192.168.0.0/16", "224.0.0.0/4",   "::1/128",        "::/128",
      "fc00::/7",       "fe80::/10",      "ff00::/8",      "64:ff9b::/96",   "64:ff9b:1::/48",
      "2002::/16",      "192.0.0.0/24",   "198.18.0.0/15", "240.0.0.0/4"};
  std::vector<Red> redes;
  redes.reserve(kInternas.size());
  for (std::string_view t : kInternas) redes.push_back(*from_str(t));
  return redes;
}

bool Red::contiene(Ip ip) const {
  ip = ip.sin_mapeo();
  if (ip.v6 != ip_.v6) return false;
  const unsigned bits = std::min<unsigned>(prefijo_, ip.v6 ? 128 : 32);
  const unsigned enteros = bits / 8;
  for (unsigned i = 0; i < enteros; ++i)
    if (ip.octetos[i] != ip_.octetos[i]) return false;
  const unsigned resto = bits % 8;
  if (resto == 0) return true;
  const uint8_t mascara = static_cast<uint8_t>(0xff << (8 - resto));
  return (ip.octetos[enteros] & mascara) == (ip_.octetos[enteros] & mascara);
}

std::string Red::texto() const { return ip_.texto() + "/" + std::to_string(prefijo_); }

}  // namespace keldo_core::red
