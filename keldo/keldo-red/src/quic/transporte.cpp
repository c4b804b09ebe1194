/*
 * Turns configured limits into QUIC transport values, raising zeros to 1 and omitting an idle
 * timeout whose milliseconds would not fit a varint.
 */
#include "quic.hpp"

namespace keldo_red::quic {

Transporte transporte(const keldo_core::modelo::Limites& l) {
  Transporte t;
  constexpr uint64_t kMaxVarint = (uint64_t{1} << 62) - 1;
  const uint64_t segundos = std::max<uint64_t>(l.idle_timeout, 1);
  if (segundos <= kMaxVarint / 1000) t.inactividad_ms = segundos * 1000;
  t.corrientes = std::max<uint64_t>(l.max_h2_streams, 1);
  return t;
}

}  // namespace keldo_red::quic
