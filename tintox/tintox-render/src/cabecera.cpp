#include "cabecera.hpp"

#include <algorithm>

#include "tintox_render/variantes.hpp"

namespace tintox_render::variantes {

namespace {

constexpr std::uint64_t MEMORIA_MAXIMA = 512ull << 20;

std::uint32_t be16(base::VistaBytes d, std::size_t i) { return std::uint32_t(d[i]) << 8 | d[i + 1]; }
std::uint32_t be32(base::VistaBytes d, std::size_t i) { return be16(d, i) << 16 | be16(d, i + 2); }

// The first chunk of a PNG is always IHDR: width, height, bit depth, colour type.
std::optional<Cabecera> png(base::VistaBytes d) {
  static constexpr std::uint8_t ihdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  if (d.size() < 26 || !std::equal(ihdr, ihdr + 8, d.begin() + 8)) return std::nullopt;
  const std::uint32_t ancho = be32(d, 16), alto = be32(d, 20);
  if (ancho == 0 || alto == 0 || ancho > 0x7FFFFFFF || alto > 0x7FFFFFFF) return std::nullopt;
  // Grey is widened to RGB before resizing: a 1-band header can cost 3 bands of memory.
  std::uint32_t bandas;
  switch (d[25]) {
    case 0: bandas = 3; break;  // grey
    case 2: bandas = 3; break;  // RGB
    case 3: bandas = 4; break;  // palette, which may expand to RGBA
    case 4: bandas = 4; break;  // grey and alpha
    case 6: bandas = 4; break;  // RGBA
    default: return std::nullopt;
  }
  return Cabecera{Formato::Png, ancho, alto, bandas, d[24] == 16 ? 2u : 1u};
}

bool es_inicio_de_marco(std::uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Segments up to the first start-of-frame: precision, height, width, components.
std::optional<Cabecera> jpeg(base::VistaBytes d) {
  std::size_t p = 2;
  while (p + 1 < d.size()) {
    if (d[p] != 0xFF) return std::nullopt;
    while (p + 1 < d.size() && d[p + 1] == 0xFF) ++p;
    if (p + 1 >= d.size()) return std::nullopt;
    const std::uint8_t m = d[p + 1];
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA || p + 4 > d.size()) return std::nullopt;
    const std::size_t largo = be16(d, p + 2);
    if (largo < 2 || p + 2 + largo > d.size()) return std::nullopt;
    if (es_inicio_de_marco(m)) {
      if (largo < 8) return std::nullopt;
      const std::uint32_t alto = be16(d, p + 5), ancho = be16(d, p + 7), componentes = d[p + 9];
      if (ancho == 0 || alto == 0 || componentes == 0) return std::nullopt;
      return Cabecera{Formato::Jpeg, ancho, alto, std::max(componentes, 3u), d[p + 4] > 8 ? 2u : 1u};
    }
    p += 2 + largo;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Cabecera> leer_cabecera(base::VistaBytes d) {
  static constexpr std::uint8_t firma_png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (d.size() >= 8 && std::equal(firma_png, firma_png + 8, d.begin())) return png(d);
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return jpeg(d);
  return std::nullopt;
}

std::optional<Tamano> tamano(base::VistaBytes imagen) {
  const auto c = leer_cabecera(imagen);
  if (!c) return std::nullopt;
  return Tamano{c->ancho, c->alto};
}

bool cabe_al_decodificar(base::VistaBytes imagen) {
  const auto c = leer_cabecera(imagen);
  return c && std::uint64_t(c->ancho) * c->alto * c->bandas * c->bytes_por_muestra <= MEMORIA_MAXIMA;
}

}  // namespace tintox_render::variantes
