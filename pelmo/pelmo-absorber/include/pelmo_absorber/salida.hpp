// Pieces of a mirror site's output that do not depend on the crawl.
#pragma once

#include <string>
#include <string_view>

namespace pelmo_absorber {

// A path segment of at most 150 bytes as it is; a longer one as its first 40 characters
// (stopping at a "%"), "-h", 16 hex digits of its BLAKE3 and its extension (a short one
// without "%"), so that it fits file systems and still tells long names apart.
std::string tramo_corto(std::string_view segmento);

}  // namespace pelmo_absorber
