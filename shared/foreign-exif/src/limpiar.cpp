#include "foreign_exif/limpiar.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "foreign_exif/exif.hpp"
#include "leer.hpp"

namespace foreign_exif::limpiar {

namespace {

Limpieza danado() { return {Estado::Danado, {}, {}}; }

// The cleaned file being put together: spans of the input, and bytes of its own.
struct Armado {
  base::VistaBytes a;
  Limpieza l{Estado::Limpio, {}, {}};
  bool tras_entrada = false;  // whether the last piece is a span of the input

  // Input bytes [desde, hasta), joined to the piece before when they follow it in the input.
  void copiar(std::size_t desde, std::size_t hasta) {
    if (hasta <= desde) return;
    const base::VistaBytes nueva = a.subspan(desde, hasta - desde);
    if (tras_entrada && l.piezas.back().data() + l.piezas.back().size() == nueva.data())
      l.piezas.back() = {l.piezas.back().data(), l.piezas.back().size() + nueva.size()};
    else
      l.piezas.push_back(nueva);
    tras_entrada = true;
  }
  // Bytes of its own as the next piece; they stay where they are, so the caller may still
  // change them through the pointer given back.
  std::uint8_t* propio(base::Bytes bytes) {
    auto b = std::make_unique<base::Bytes>(std::move(bytes));
    std::uint8_t* datos = b->data();
    l.piezas.emplace_back(datos, b->size());
    l.propios.push_back(std::move(b));
    tras_entrada = false;
    return datos;
  }
  Limpieza listo() { return std::move(l); }
};

// `a` is the whole file, or, with `inicio`, its first bytes: the cleaning is absent then while
// more bytes are needed, and for a file with a marker of no length before its scan (where the
// orientation's own walk could read on past `a`).
std::optional<Limpieza> jpeg(base::VistaBytes a, bool inicio) {
  const auto falta = [&]() -> std::optional<Limpieza> {
    if (inicio) return std::nullopt;
    return danado();
  };
  std::optional<std::uint16_t> giro = orientacion(a);
  Armado salida{a};
  salida.copiar(0, 2);
  std::size_t p = 2;
  for (;;) {
    while (p + 1 < a.size() && a[p] == 0xFF && a[p + 1] == 0xFF) ++p;
    if (p + 2 > a.size()) return falta();
    if (a[p] != 0xFF) return danado();
    const std::uint8_t m = a[p + 1];
    if (m == 0xD9) {
      salida.copiar(p, a.size());
      return salida.listo();
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      if (inicio) return std::nullopt;
      salida.copiar(p, p + 2);
      p += 2;
      continue;
    }
    if (p + 4 > a.size()) return falta();
    const std::size_t largo = u16be(a, p + 2);
    if (largo < 2) return danado();
    if (p + 2 + largo > a.size()) return falta();
    if (giro && m != 0xE0) {
      const auto bloque = bloque_orientacion(*giro);
      salida.propio(base::Bytes(bloque.begin(), bloque.end()));
      giro.reset();
    }
    if (m == 0xDA) {
      salida.copiar(p, a.size());
      return salida.listo();
    }
    if (m != 0xE1 && m != 0xEC && m != 0xED && m != 0xFE) salida.copiar(p, p + 2 + largo);
    p += 2 + largo;
  }
}

bool es_tipo(base::VistaBytes a, std::size_t p, const char* tipo) { return std::memcmp(&a[p], tipo, 4) == 0; }

Limpieza png(base::VistaBytes a) {
  Armado salida{a};
  salida.copiar(0, 8);
  std::size_t p = 8;
  while (p < a.size()) {
    if (a.size() - p < 8) return danado();
    const std::uint64_t fin = std::uint64_t(p) + 12 + u32be(a, p);
    if (fin > a.size()) return danado();
    const bool fuera = es_tipo(a, p + 4, "eXIf") || es_tipo(a, p + 4, "iTXt") || es_tipo(a, p + 4, "zTXt") ||
                       es_tipo(a, p + 4, "tEXt") || es_tipo(a, p + 4, "tIME");
    if (!fuera) salida.copiar(p, fin);
    if (es_tipo(a, p + 4, "IEND")) return salida.listo();
    p = fin;
  }
  return danado();
}

Limpieza webp(base::VistaBytes a) {
  const std::uint32_t s = u32le(a, 4);
  const std::uint64_t e = std::uint64_t(s) + 8;
  if (e > a.size()) return danado();
  Armado salida{a};
  std::uint8_t* cabeza = salida.propio(base::Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'});
  std::uint64_t total = 4;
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
        std::uint8_t* trozo = salida.propio(base::Bytes(a.begin() + static_cast<std::ptrdiff_t>(p),
                                                        a.begin() + static_cast<std::ptrdiff_t>(fin)));
        trozo[8] &= static_cast<std::uint8_t>(~0x0C);
        total += fin - p;
      } else if (!es_tipo(a, p, "EXIF") && !es_tipo(a, p, "XMP ")) {
        salida.copiar(p, fin);
        total += fin - p;
      }
      if (fin >= e) break;
      p = fin;
    }
  }
  for (int i = 0; i < 4; ++i) cabeza[4 + i] = static_cast<std::uint8_t>(total >> (8 * i));
  return salida.listo();
}

}  // namespace

base::Bytes Limpieza::unido() const {
  base::Bytes todo;
  for (const auto pieza : piezas) todo.insert(todo.end(), pieza.begin(), pieza.end());
  return todo;
}

Limpieza limpiar(base::VistaBytes a) {
  static constexpr std::uint8_t firma_png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (a.size() < 2) return {Estado::NoManejado, {}, {}};
  if (a[0] == 0xFF && a[1] == 0xD8) return *jpeg(a, false);
  if (a.size() < 8) return {Estado::NoManejado, {}, {}};
  if (std::equal(firma_png, firma_png + 8, a.begin())) return png(a);
  if (a.size() < 12) return {Estado::NoManejado, {}, {}};
  if (es_tipo(a, 0, "RIFF") && es_tipo(a, 8, "WEBP")) return webp(a);
  return {Estado::NoManejado, {}, {}};
}

std::optional<Limpieza> limpiar_inicio(base::VistaBytes a) {
  if (a.size() < 2) return std::nullopt;
  if (a[0] == 0xFF && a[1] == 0xD8) return jpeg(a, true);
  if (a.size() < 12) return std::nullopt;
  // A PNG or WebP file waits for its end; anything else is decided by its signature.
  if (limpiar(a.first(12)).estado != Estado::NoManejado) return std::nullopt;
  return Limpieza{Estado::NoManejado, {}, {}};
}

}  // namespace foreign_exif::limpiar
