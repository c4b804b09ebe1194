// Removing what an image file carries besides the picture (camera data, places, comments,
// text chunks, XMP, IPTC) from JPEG, PNG and WebP files, segment by segment and without
// decoding: everything needed to show the image stays byte for byte, and a JPEG keeps its
// orientation in a minimal EXIF block that holds nothing else.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.hpp"

namespace foreign_exif::limpiar {

enum class Estado : std::uint8_t {
  Limpio,      // `bytes` holds the whole cleaned file
  NoManejado,  // not a JPEG, PNG or WebP file: nothing to do
  Danado       // claims to be one of them, but its structure does not hold together
};

struct Limpieza {
  Estado estado;
  // Only when `Limpio`: the cleaned file in order, as views into the input and into `propios`
  // (the few bytes the cleaning makes itself: a JPEG's orientation block, a WebP's head), so
  // that a large file is written out without a copy being made. Valid while the input lives.
  std::vector<base::VistaBytes> piezas;
  std::vector<std::unique_ptr<const base::Bytes>> propios;

  // The pieces joined.
  base::Bytes unido() const;
};

Limpieza limpiar(base::VistaBytes archivo);

// The cleaning of every file that begins with `inicio`, when those bytes decide it, so that a
// file arriving in chunks can be written out cleaned as it comes: a `Limpio` whose last piece
// goes on with every byte that follows `inicio` (a JPEG once its first scan or its end begins),
// `NoManejado` (not one of the three kinds: the rest goes out unchanged), or `Danado` (broken
// whatever follows). Absent while more bytes are needed, and for PNG and WebP files, whose
// cleaning needs them whole.
std::optional<Limpieza> limpiar_inicio(base::VistaBytes inicio);

}  // namespace foreign_exif::limpiar
