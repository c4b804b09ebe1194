// Hand-built ClientHello messages for the JA4 and acceptor tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"

namespace prueba {

// Builder for one ClientHello. Suites and extensions go out in the order given, duplicates
// included, and nothing is checked, so odd messages can be built too. The chained methods consume
// the temporary and return it by move.
struct HolaPrueba {
  uint16_t legado = 0x0303;
  std::vector<uint16_t> suites;
  std::vector<std::pair<uint16_t, std::string>> extensiones;

  // Texts as byte buffers: GCC 12 at -O3 misreads small pushes into fresh byte vectors as
  // overflows.
  static void u16(std::string& b, size_t v) {
    // Big-endian, keeping the low 16 bits: 0x0304 becomes the bytes 03 04.
    b += static_cast<char>(v >> 8);
    b += static_cast<char>(v);
  }
  HolaPrueba extension(uint16_t tipo, std::string datos) && {
    extensiones.emplace_back(tipo, std::move(datos));
    return std::move(*this);
  }
  HolaPrueba sni(const std::string& nombre) && {
    std::string d;
    // The 3 covers the name type byte and the two-byte name length. For "a.example", 9 bytes, the
    // list length is 12, followed by type 0, length 9 and the name.
    u16(d, nombre.size() + 3);
    d += '\0';
    u16(d, nombre.size());
    d.insert(d.end(), nombre.begin(), nombre.end());
    return std::move(*this).extension(0, d);
  }
  HolaPrueba alpn(const std::vector<std::string>& nombres) && {
    std::string l;
    for (const auto& n : nombres) {
      // The length takes one byte, so a name must not exceed 255 bytes.
      l += static_cast<char>(n.size());
      l.insert(l.end(), n.begin(), n.end());
    }
    std::string d;
    u16(d, l.size());
    d.insert(d.end(), l.begin(), l.end());
    return std::move(*this).extension(16, d);
  }
  HolaPrueba versiones(const std::vector<uint16_t>& v) && {
    // This list has a one-byte length counted in bytes, two per version, so three versions write
    // 6; the signature list below uses two bytes.
    std::string d(1, static_cast<char>(v.size() * 2));
    for (auto x : v) u16(d, x);
    return std::move(*this).extension(43, d);
  }
  HolaPrueba firmas(const std::vector<uint16_t>& v) && {
    std::string d;
    u16(d, v.size() * 2);
    for (auto x : v) u16(d, x);
    return std::move(*this).extension(13, d);
  }

  // Builds from the inside out, because each length precedes the bytes it counts.
  base::Bytes mensaje() const {
    std::string c;
    u16(c, legado);
    c.append(32, '\x11');
    c += '\0';  // no session id
    u16(c, suites.size() * 2);
    for (auto s : suites) u16(c, s);
    // One compression method, null.
    c += '\1';
    c += '\0';
    // With no extensions the whole block is left out, its length included.
    if (!extensiones.empty()) {
      std::string e;
      for (const auto& [tipo, datos] : extensiones) {
        u16(e, tipo);
        u16(e, datos.size());
        e.insert(e.end(), datos.begin(), datos.end());
      }
      u16(c, e.size());
      c.insert(c.end(), e.begin(), e.end());
    }
    std::string m(1, '\1');
    // The body length takes 24 bits: the top byte here, the low 16 bits through `u16`.
    m += static_cast<char>(c.size() >> 16);
    u16(m, c.size());
    m += c;
    return base::Bytes(m.begin(), m.end());
  }
};

}  // namespace prueba
