// Removing what an image file carries besides the picture (camera data, places, comments,
// text chunks, XMP, IPTC) from JPEG, PNG and WebP files, segment by segment and without
// decoding: everything needed to show the image stays byte for byte, and a JPEG keeps its
// orientation in a minimal EXIF block that holds nothing else.
#pragma once

#include <cstdint>

#include "base/bytes.hpp"

namespace foreign_exif::limpiar {

enum class Estado : std::uint8_t {
  Limpio,      // `bytes` holds the whole cleaned file
  NoManejado,  // not a JPEG, PNG or WebP file: nothing to do
  Danado       // claims to be one of them, but its structure does not hold together
};

struct Limpieza {
  Estado estado;
  base::Bytes bytes;  // only when `Limpio`
};

Limpieza limpiar(base::VistaBytes archivo);

}  // namespace foreign_exif::limpiar
