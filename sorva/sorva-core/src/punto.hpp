// Whether 32 bytes decode to an Edwards25519 point by RFC 8032 (section 5.1.3): y below the
// field prime, x recoverable as a square root, and no sign bit on a zero x. Public keys are
// public, so the arithmetic need not run in constant time.
#pragma once

#include "sorva_core/identity.hpp"

namespace sorva_core::identity {

bool es_punto_valido(const ClavePublica& clave);

}  // namespace sorva_core::identity
