// What the header of a PNG or JPEG says, read without decoding.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.hpp"

namespace tintox_render::variantes {

enum class Formato : std::uint8_t { Png, Jpeg };

struct Cabecera {
  Formato formato;
  std::uint32_t ancho, alto;
  std::uint32_t bandas;            // samples per pixel once widened to colour (3, or 4 with alpha)
  std::uint32_t bytes_por_muestra;  // 1, or 2 for 16-bit samples
  // Bytes the decoder holds besides the pixels: a JPEG of several scans (progressive, or
  // components in scans of their own) keeps every DCT coefficient of the image, two bytes each.
  std::uint64_t coeficientes = 0;
};

std::optional<Cabecera> leer_cabecera(base::VistaBytes imagen);

}  // namespace tintox_render::variantes
