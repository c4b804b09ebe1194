// IP addresses and networks as the configuration writes them. `Red` keeps the address exactly
// as written (bits past the prefix included) and compares field by field; containment looks
// only at the prefix bits and sees an IPv4-mapped IPv6 address as its IPv4 address. Addresses
// print in their standard forms, IPv6 by RFC 5952 (lower case, longest zero run as "::",
// mapped addresses with a dotted tail).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"

namespace keldo_core::red {

// An IPv4 address (first four octets used) or an IPv6 address.
struct Ip {
  bool v6 = false;
  std::array<uint8_t, 16> octetos{};

  static Ip v4_de(std::array<uint8_t, 4> o) { return Ip{false, {o[0], o[1], o[2], o[3]}}; }
  static Ip v6_de(const std::array<uint8_t, 16>& o) { return Ip{true, o}; }
  // Dotted decimal, or the RFC 4291 forms ("::" compression, dotted tail); no brackets, no zone.
  static std::optional<Ip> leer(std::string_view texto);

  // ::ffff:a.b.c.d becomes a.b.c.d; every other address stays as it is.
  Ip sin_mapeo() const;
  std::string texto() const;
  bool operator==(const Ip&) const = default;
};

// An address and port: "a.b.c.d:port" or "[v6]:port", literal addresses only.
struct DireccionSocket {
  Ip ip;
  uint16_t puerto = 0;

  static std::optional<DireccionSocket> leer(std::string_view texto);
  std::string texto() const;
  bool operator==(const DireccionSocket&) const = default;
};

// The rejected text, whole. Its message is "red inválida: {}".
struct RedInvalida {
  std::string texto;
  bool operator==(const RedInvalida&) const = default;
};
std::string mensaje(const RedInvalida& e);
std::string depuracion(const RedInvalida& e);  // RedInvalida("…")

class Red {
 public:
  // "address" or "address/prefix"; the prefix is a decimal up to 32 (IPv4) or 128 (IPv6),
  // with one optional "+" and leading zeros allowed.
  static base::Resultado<Red, RedInvalida> from_str(std::string_view texto);
  // The networks that outbound connections may reach only when a rule names them.
  static std::vector<Red> internas();

  bool contiene(Ip ip) const;
  std::string texto() const;  // always with its prefix: "192.0.2.7/32"

  const Ip& ip() const { return ip_; }
  uint8_t prefijo() const { return prefijo_; }
  bool operator==(const Red&) const = default;

 private:
  Red(Ip ip, uint8_t prefijo) : ip_(ip), prefijo_(prefijo) {}
  Ip ip_;
  uint8_t prefijo_ = 0;
};

}  // namespace keldo_core::red
