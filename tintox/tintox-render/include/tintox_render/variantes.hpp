// Narrower copies of PNG and JPEG images for the web. Sources are recognised by their
// signature, never by a name; anything else is refused. A copy is resized with Lanczos-3
// and written as JPEG (quality 82, no chroma subsampling, no metadata but a JPEG source's
// orientation) when the image is opaque, or as the smaller of PNG and lossless WebP when
// any pixel is transparent. One decoded image may take at most 512 MiB once widened to
// colour bands (grey counts as RGB), together with the coefficients a JPEG decoder keeps for a
// file of several scans (a progressive one), checked from the header before decoding. Safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.hpp"

namespace tintox_render::variantes {

struct Tamano {
  std::uint32_t ancho = 0;
  std::uint32_t alto = 0;
  bool operator==(const Tamano&) const = default;
};

// The pixel size written in a PNG or JPEG header; nothing for other or unreadable bytes.
std::optional<Tamano> tamano(base::VistaBytes imagen);

// Whether PNG or JPEG bytes stay within the decoding limit above; false for other bytes.
// A source that does not gets no variant, whatever the width asked.
bool cabe_al_decodificar(base::VistaBytes imagen);

struct Reducida {
  base::Bytes bytes;
  std::string extension;  // "jpg", "png" or "webp"
  std::uint32_t ancho = 0;
  std::uint32_t alto = 0;
};

// The image narrowed to `ancho` pixels, its height rounded to nearest (at least 1); nothing
// when the source is not PNG or JPEG, cannot be decoded (a cut file cannot), is not wider
// than `ancho`, or cannot be encoded.
std::optional<Reducida> reducir(base::VistaBytes imagen, std::uint32_t ancho);

}  // namespace tintox_render::variantes
