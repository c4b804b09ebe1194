// Header helpers shared by the answers that take headers from configuration, trees, upstreams
// and functions: rules are applied in order, each replacing earlier values, and anything that
// could not be sent as a header is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "keldo_red/mensaje.hpp"

namespace keldo_red::reenviar {

// A value sets its header (replacing every earlier value), none removes it. Names that are
// not header names and values holding control bytes other than tab are skipped.
void aplicar(servir::Cabeceras& cabeceras, std::span<const std::pair<std::string, std::optional<std::string>>> reglas);
void aplicar(servir::Cabeceras& cabeceras, std::span<const std::pair<std::string, std::string>> reglas);

// "{status} {texto}\n" as text/plain; charset=utf-8.
servir::Respuesta respuesta(uint16_t estado, std::string_view texto);

}  // namespace keldo_red::reenviar
