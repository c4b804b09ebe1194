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

bool es_progresivo(std::uint8_t m) { return m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE; }

std::uint64_t en_bloques(std::uint64_t n) { return (n + 7) / 8 * 8; }

// The coefficient buffers of a frame whose `componentes` sampling factors start at `f` (three
// bytes each: id, factors, table): each component's samples, padded to 8x8 blocks, 2 bytes each.
std::uint64_t coeficientes(base::VistaBytes d, std::size_t f, std::uint32_t componentes, std::uint32_t ancho,
                           std::uint32_t alto) {
  std::uint32_t h_max = 1, v_max = 1;
  for (std::uint32_t i = 0; i < componentes; ++i) {
    h_max = std::max<std::uint32_t>(h_max, d[f + 3 * i + 1] >> 4);
    v_max = std::max<std::uint32_t>(v_max, d[f + 3 * i + 1] & 0x0F);
  }
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < componentes; ++i) {
    const std::uint64_t h = d[f + 3 * i + 1] >> 4, v = d[f + 3 * i + 1] & 0x0F;
    total += en_bloques((std::uint64_t(ancho) * h + h_max - 1) / h_max) *
             en_bloques((std::uint64_t(alto) * v + v_max - 1) / v_max) * 2;
  }
  return total;
}

// Segments up to the first start-of-frame: precision, height, width, components; then up to
// the first start-of-scan, whose components tell a single interleaved scan from several. A file
// cut before its first scan counts as one of several.
std::optional<Cabecera> jpeg(base::VistaBytes d) {
  std::optional<Cabecera> c;
  std::uint32_t del_marco = 0;  // components of the frame
  bool varios = false;
  std::uint64_t buffers = 0;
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
    if (m == 0xD9 || p + 4 > d.size()) break;
    if (m == 0xDA) {
      if (c && p + 4 < d.size()) {
        c->coeficientes = varios || d[p + 4] < del_marco ? buffers : 0;
        return c;
      }
      break;
    }
    const std::size_t largo = be16(d, p + 2);
    if (largo < 2 || p + 2 + largo > d.size()) break;
    if (es_inicio_de_marco(m) && !c) {
      if (largo < 8) return std::nullopt;
      const std::uint32_t alto = be16(d, p + 5), ancho = be16(d, p + 7), componentes = d[p + 9];
      if (ancho == 0 || alto == 0 || componentes == 0 || largo < 8 + 3 * componentes) return std::nullopt;
      c = Cabecera{Formato::Jpeg, ancho, alto, std::max(componentes, 3u), d[p + 4] > 8 ? 2u : 1u};
      del_marco = componentes;
      varios = es_progresivo(m);
      buffers = coeficientes(d, p + 10, componentes, ancho, alto);
    }
    p += 2 + largo;
  }
  if (c) c->coeficientes = buffers;
  return c;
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
  return c &&
         std::uint64_t(c->ancho) * c->alto * c->bandas * c->bytes_por_muestra + c->coeficientes <= MEMORIA_MAXIMA;
}

}  // namespace tintox_render::variantes
