/*
 * Delegates to the base library's BLAKE3, so equal encodings get equal ids.
 */
#include "format/cable.hpp"

#include "base/blake3.hpp"

namespace format::cable {

Id hash(base::VistaBytes bytes) { return base::blake3::hash(bytes); }

}  // namespace format::cable
