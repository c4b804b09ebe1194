// The identifier of everything the version repository names (objects, trees, commits, review
// records): the BLAKE3-256 digest of its encoding.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace format::cable {

using Id = std::array<std::uint8_t, 32>;

Id hash(base::VistaBytes bytes);

}  // namespace format::cable
