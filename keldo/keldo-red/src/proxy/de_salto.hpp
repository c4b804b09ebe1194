// The hop-by-hop names and the names a Connection field adds to them: shared by the filter over a
// whole field list and by the upstream answer's reader, which leaves such fields out as it reads.
#pragma once

#include <string_view>

#include "keldo_red/mensaje.hpp"

namespace keldo_red::reenviar::salto {

inline constexpr std::string_view kFijos[] = {"connection", "keep-alive", "proxy-connection",  "proxy-authenticate",
                                              "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade"};

// The index of `nombre` in `kFijos` (any case), or -1. The length alone rules out nearly every
// field, and leaves at most two names to compare.
inline int fijo(std::string_view nombre) {
  const auto es = [&](int i) { return servir::igual_sin_caso(nombre, kFijos[i]) ? i : -1; };
  switch (nombre.size()) {
    case 2: return es(5);
    case 7: return es(6) >= 0 ? 6 : es(8);
    case 10: return es(0) >= 0 ? 0 : es(1);
    case 16: return es(2);
    case 17: return es(7);
    case 18: return es(3);
    case 19: return es(4);
    default: return -1;
  }
}

// "Proxy": never passed on, so that no CGI-style reader upstream takes it for HTTP_PROXY.
inline bool es_proxy(std::string_view nombre) { return servir::igual_sin_caso(nombre, "proxy"); }

// Calls `nombrado` with each name a Connection value lists beyond the fixed ones, trimmed, as
// written. A value that is not plain text names nothing.
template <class F>
void por_nombrados(std::string_view valor, F&& nombrado) {
  if (!servir::legible(valor)) return;
  for (;;) {
    const size_t coma = valor.find(',');
    const auto pieza = servir::sin_blancos(valor.substr(0, coma));
    if (!pieza.empty() && fijo(pieza) < 0) nombrado(pieza);
    if (coma == std::string_view::npos) break;
    valor.remove_prefix(coma + 1);
  }
}

}  // namespace keldo_red::reenviar::salto
