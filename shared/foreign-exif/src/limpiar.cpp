#include "foreign_exif/limpiar.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "foreign_exif/exif.hpp"
#include "leer.hpp"

namespace foreign_exif::limpiar {

namespace {

Limpieza danado() { return {Estado::Danado, {}}; }

void copiar(base::Bytes& salida, base::VistaBytes a, std::size_t desde, std::size_t hasta) {
  salida.insert(salida.end(), a.begin() + static_cast<std::ptrdiff_t>(desde), a.begin() + static_cast<std::ptrdiff_t>(hasta));
}

Limpieza jpeg(base::VistaBytes a) {
  std::optional<std::uint16_t> giro = orientacion(a);
  base::Bytes salida{0xFF, 0xD8};
  salida.reserve(a.size());
  std::size_t p = 2;
  for (;;) {
    while (p + 1 < a.size() && a[p] == 0xFF && a[p + 1] == 0xFF) ++p;
    if (p + 2 > a.size() || a[p] != 0xFF) return danado();
    const std::uint8_t m = a[p + 1];
    if (m == 0xD9) {
      copiar(salida, a, p, a.size());
      return {Estado::Limpio, std::move(salida)};
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      copiar(salida, a, p, p + 2);
      p += 2;
      continue;
    }
    if (p + 4 > a.size()) return danado();
    const std::size_t largo = u16be(a, p + 2);
    if (largo < 2 || p + 2 + largo > a.size()) return danado();
    if (giro && m != 0xE0) {
      const auto bloque = bloque_orientacion(*giro);
      salida.insert(salida.end(), bloque.begin(), bloque.end());
      giro.reset();
    }
    if (m == 0xDA) {
      copiar(salida, a, p, a.size());
      return {Estado::Limpio, std::move(salida)};
    }
    if (m != 0xE1 && m != 0xEC && m != 0xED && m != 0xFE) copiar(salida, a, p, p + 2 + largo);
    p += 2 + largo;
  }
}

bool es_tipo(base::VistaBytes a, std::size_t p, const char* tipo) { return std::memcmp(&a[p], tipo, 4) == 0; }

Limpieza png(base::VistaBytes a) {
  base::Bytes salida(a.begin(), a.begin() + 8);
  salida.reserve(a.size());
  std::size_t p = 8;
  while (p < a.size()) {
    if (a.size() - p < 8) return danado();
    const std::uint64_t fin = std::uint64_t(p) + 12 + u32be(a, p);
    if (fin > a.size()) return danado();
    const bool fuera = es_tipo(a, p + 4, "eXIf") || es_tipo(a, p + 4, "iTXt") || es_tipo(a, p + 4, "zTXt") ||
                       es_tipo(a, p + 4, "tEXt") || es_tipo(a, p + 4, "tIME");
    if (!fuera) copiar(salida, a, p, fin);
    if (es_tipo(a, p + 4, "IEND")) return {Estado::Limpio, std::move(salida)};
    p = fin;
  }
  return danado();
}

Limpieza webp(base::VistaBytes a) {
  const std::uint32_t s = u32le(a, 4);
  const std::uint64_t e = std::uint64_t(s) + 8;
  if (e > a.size()) return danado();
  base::Bytes cuerpo;
  if (s >= 5) {
    std::uint64_t p = 12;
    for (;;) {
      // The chunk's size must be readable and the chunk must end inside the RIFF data.
      if (p + 8 > e || p > s) return danado();
      const std::uint32_t c = u32le(a, p + 4);
      if (p + 8 + c > e) return danado();
      const std::uint64_t fin = std::min<std::uint64_t>(p + 8 + c + (c & 1), e);
      if (es_tipo(a, p, "VP8X")) {
        if (fin - p <= 8) return danado();
        const std::size_t inicio = cuerpo.size();
        copiar(cuerpo, a, p, fin);
        cuerpo[inicio + 8] &= static_cast<std::uint8_t>(~0x0C);
      } else if (!es_tipo(a, p, "EXIF") && !es_tipo(a, p, "XMP ")) {
        copiar(cuerpo, a, p, fin);
      }
      if (fin >= e) break;
      p = fin;
    }
  }
  const std::uint32_t total = static_cast<std::uint32_t>(cuerpo.size() + 4);
  base::Bytes salida{'R', 'I', 'F', 'F', std::uint8_t(total), std::uint8_t(total >> 8), std::uint8_t(total >> 16),
                     std::uint8_t(total >> 24), 'W', 'E', 'B', 'P'};
  salida.insert(salida.end(), cuerpo.begin(), cuerpo.end());
  return {Estado::Limpio, std::move(salida)};
}

}  // namespace

Limpieza limpiar(base::VistaBytes a) {
  static constexpr std::uint8_t firma_png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (a.size() < 2) return {Estado::NoManejado, {}};
  if (a[0] == 0xFF && a[1] == 0xD8) return jpeg(a);
  if (a.size() < 8) return {Estado::NoManejado, {}};
  if (std::equal(firma_png, firma_png + 8, a.begin())) return png(a);
  if (a.size() < 12) return {Estado::NoManejado, {}};
  if (es_tipo(a, 0, "RIFF") && es_tipo(a, 8, "WEBP")) return webp(a);
  return {Estado::NoManejado, {}};
}

}  // namespace foreign_exif::limpiar
