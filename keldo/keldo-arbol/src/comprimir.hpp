// The two precompressed forms of a tree file: one zstd frame at level 3, one gzip member
// at level 6 (the levels the server's own compression uses).
#pragma once

#include <optional>

#include "base/bytes.hpp"
#include "keldo_core/modelo.hpp"

namespace keldo_arbol::comprimir {

// None when the library fails.
std::optional<::base::Bytes> comprimir(::base::VistaBytes datos, keldo_core::modelo::Codificacion como);

}  // namespace keldo_arbol::comprimir
