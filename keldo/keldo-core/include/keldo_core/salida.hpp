// The outbound proxy's decision for one connection: out directly, refused, or through a
// further proxy. The first rule of the outbound section that applies decides; otherwise the
// default does. Internal networks are refused unless the deciding rule names them in its
// `networks`, so a rule written for public hosts never opens the inside by accident. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keldo_core/modelo.hpp"
#include "keldo_core/red.hpp"

namespace keldo_core::salida {

struct Decidido {
  modelo::Veredicto veredicto;
  std::string motivo;  // "regla #0", "por defecto", or which internal address was refused
  bool operator==(const Decidido&) const = default;
};

// `host` as the request names it; `direccion` the address the connection will go to (the
// literal, or the first address the name resolves to).
Decidido decidir_salida(const modelo::Salida& seccion, const std::optional<std::string>& cliente, std::string_view host,
                        uint16_t puerto, const red::Ip& direccion);

}  // namespace keldo_core::salida
