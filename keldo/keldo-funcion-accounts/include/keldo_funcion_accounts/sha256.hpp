// SHA-256 (FIPS 180-4): the digest under which the accounts module keys a session by its token.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.hpp"

namespace keldo_funcion_accounts::sha256 {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(base::VistaBytes datos);

}  // namespace keldo_funcion_accounts::sha256
