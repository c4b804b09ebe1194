/*
 * Finds a JPEG's orientation by walking its segments to the first EXIF one, reading the byte order
 * and directory offset from the 8-byte TIFF header, and scanning that directory's entries. Offsets
 * inside entries count from the start of the TIFF data, so the readers work on that part alone.
 * The way back is a fixed block that holds a single orientation.
 */
#include "foreign_exif/exif.hpp"

#include <limits>

#include "leer.hpp"

namespace foreign_exif {

namespace {

std::uint16_t u16(base::VistaBytes d, std::size_t i, Orden o) {
  return o == Orden::Big ? u16be(d, i) : std::uint16_t(d[i] | d[i + 1] << 8);
}
std::uint32_t u32(base::VistaBytes d, std::size_t i, Orden o) { return o == Orden::Big ? u32be(d, i) : u32le(d, i); }

// Bytes per unit of the TIFF 6.0 field types 1 to 12; any other type has none.
std::uint32_t unidad(std::uint16_t tipo) {
  static constexpr std::uint8_t tamanos[] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  // An unknown type gives 0, so its entry is still listed, with its value taken as inline.
  return tipo >= 1 && tipo <= 12 ? tamanos[tipo - 1] : 0;
}

constexpr std::uint16_t ORIENTACION = 0x0112;

}  // namespace

std::optional<base::VistaBytes> tramo_exif(base::VistaBytes a) {
  if (a.size() < 4 || a[0] != 0xFF || a[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  while (p < a.size()) {
    if (a[p] != 0xFF) return std::nullopt;
    while (p < a.size() && a[p] == 0xFF) ++p;
    if (p >= a.size()) return std::nullopt;
    const std::uint8_t m = a[p++];
    // The end of the image or the start of a scan stops the search; coded picture data follows a
    // scan header.
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    if (p + 2 > a.size()) return std::nullopt;
    const std::size_t largo = u16be(a, p);
    // The length counts its own two bytes, so 2 means an empty segment and less is broken.
    if (largo < 2 || p + largo > a.size()) return std::nullopt;
    const base::VistaBytes datos = a.subspan(p + 2, largo - 2);
    static constexpr std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0};
    if (m == 0xE1 && datos.size() >= 6 && std::equal(exif, exif + 6, datos.begin())) return datos.subspan(6);
    p += largo;
  }
  return std::nullopt;
}

std::vector<std::pair<std::uint16_t, Campo>> leer_ifd(base::VistaBytes tiff, Orden orden, std::size_t offset) {
  std::vector<std::pair<std::uint16_t, Campo>> r;
  // The offset is tested first, since the subtraction would wrap for one past the end.
  if (offset > tiff.size() || tiff.size() - offset < 2) return r;
  const std::uint16_t n = u16(tiff, offset, orden);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t e = offset + 2 + 12 * i;
    if (e + 8 > tiff.size()) break;
    const std::uint16_t etiqueta = u16(tiff, e, orden);
    const std::uint16_t tipo = u16(tiff, e + 2, orden);
    const std::uint32_t cuenta = u32(tiff, e + 4, orden);
    const std::uint64_t producto = std::uint64_t(cuenta) * unidad(tipo);
    const std::uint64_t tamano = std::min<std::uint64_t>(producto, std::numeric_limits<std::uint32_t>::max());
    std::size_t valor = e + 8;
    // Up to 4 bytes sit in the entry itself at `e + 8`; a larger value has its offset there
    // instead.
    if (tamano > 4) {
      if (e + 12 > tiff.size()) continue;
      valor = u32(tiff, e + 8, orden);
    }
    if (valor > tiff.size() || tiff.size() - valor < tamano) continue;
    r.push_back({etiqueta, Campo{valor, cuenta, tipo}});
  }
  return r;
}

std::optional<std::uint16_t> orientacion(base::VistaBytes jpeg) {
  const auto tiff = tramo_exif(jpeg);
  if (!tiff || tiff->size() < 8) return std::nullopt;
  const base::VistaBytes t = *tiff;
  Orden orden;
  if (t[0] == 'I' && t[1] == 'I')
    orden = Orden::Little;
  else if (t[0] == 'M' && t[1] == 'M')
    orden = Orden::Big;
  else
    return std::nullopt;
  for (const auto& [etiqueta, campo] : leer_ifd(t, orden, u32(t, 4, orden))) {
    if (etiqueta != ORIENTACION || campo.tipo != 3) continue;
    // A count of 0 passes `leer_ifd` with no value bytes checked, so the two bytes read next are
    // checked here.
    if (campo.offset + 2 > t.size()) return std::nullopt;
    const std::uint16_t v = u16(t, campo.offset, orden);
    if (v >= 2 && v <= 8) return v;
    // The first orientation entry of type short decides, even when its value is out of range.
    return std::nullopt;
  }
  return std::nullopt;
}

std::array<std::uint8_t, 36> bloque_orientacion(std::uint16_t v) {
  // The length 0x22 is 34, the block without its 2 marker bytes; a value of 6 is stored as 06 00.
  return {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,                 // segment, "Exif\0\0"
          'I',  'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,                    // header, directory at 8
          0x01, 0x00,                                                         // one entry
          0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,                    // orientation, short, 1
          std::uint8_t(v & 0xFF), std::uint8_t(v >> 8), 0x00, 0x00,          // the value
          0x00, 0x00, 0x00, 0x00};                                            // no next directory
}

}  // namespace foreign_exif
