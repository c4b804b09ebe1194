// Reading a JPEG's EXIF data without decoding the image: where its TIFF data lies, the
// entries of one TIFF directory, and the orientation it records. Every read is bounded by
// its input; short or broken data gives nothing or fewer entries, never an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.hpp"

namespace foreign_exif {

enum class Orden : std::uint8_t { Little, Big };  // "II" and "MM"

// Where the value of one directory entry lies inside the TIFF data.
struct Campo {
  std::size_t offset = 0;
  std::uint32_t cuenta = 0;
  std::uint16_t tipo = 0;
  bool operator==(const Campo&) const = default;
};

// The TIFF data of the first EXIF application-1 segment of a JPEG, as a part of `archivo`.
std::optional<base::VistaBytes> tramo_exif(base::VistaBytes archivo);

// The entries of the one directory at `offset` (links to others are not followed), in
// directory order; an entry whose value would lie outside the data is skipped.
std::vector<std::pair<std::uint16_t, Campo>> leer_ifd(base::VistaBytes tiff, Orden orden, std::size_t offset);

// The EXIF orientation of a JPEG when it asks for a turn or a flip (2 to 8); nothing for
// upright (1), for any other value and when there is no readable one.
std::optional<std::uint16_t> orientacion(base::VistaBytes jpeg);

// The 36-byte application-1 segment that records only an orientation.
std::array<std::uint8_t, 36> bloque_orientacion(std::uint16_t valor);

}  // namespace foreign_exif
