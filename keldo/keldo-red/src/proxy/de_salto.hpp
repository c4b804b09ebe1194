// The hop-by-hop names and the names a Connection field adds to them: shared by the filter over a
// whole field list and by the upstream answer's reader, which leaves such fields out as it reads.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "keldo_red/mensaje.hpp"

namespace keldo_red::reenviar::salto {

inline constexpr std::string_view kFijos[] = {"connection", "keep-alive", "proxy-connection",  "proxy-authenticate",
                                              "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade"};
// The places in `kFijos` that callers single out.
inline constexpr int kConnection = 0, kTransferEncoding = 7, kUpgrade = 8;

// Whether `nombre`, of the same length as `kFijos[I]`, is that name in any case. Read as 8-byte
// words (the last overlapping the one before): a letter's two cases differ only in the bit that
// the word's mask sets on both sides, every other byte must be equal. Eight bytes a compare where
// a byte loop took one.
template <std::size_t I>
bool es_fijo(std::string_view nombre) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::string_view f = kFijos[I];
  constexpr std::size_t n = f.size(), ancho = n < 8 ? n : 8, palabras = (n + 7) / 8;
  constexpr auto desde = [](std::size_t i) { return n < 8 ? 0 : std::min(8 * i, n - 8); };
  struct Palabras {
    uint64_t w[palabras]{}, m[palabras]{};
  };
  static constexpr Palabras p = [&] {
    Palabras r;
    for (std::size_t i = 0; i < palabras; ++i)
      for (std::size_t j = 0; j < ancho; ++j) {
        const auto c = static_cast<unsigned char>(f[desde(i) + j]);
        r.w[i] |= uint64_t{c} << (8 * j);
        if (c >= 'a' && c <= 'z') r.m[i] |= uint64_t{0x20} << (8 * j);
      }
    return r;
  }();
  for (std::size_t i = 0; i < palabras; ++i) {
    uint64_t x = 0;
    std::memcpy(&x, nombre.data() + desde(i), ancho);
    if ((x | p.m[i]) != p.w[i]) return false;
  }
  return true;
}

// The index of `nombre` in `kFijos` (any case), or -1. The length alone rules out nearly every
// field, and leaves at most two names to compare.
inline int fijo(std::string_view nombre) {
  switch (nombre.size()) {
    case 2: return es_fijo<5>(nombre) ? 5 : -1;
    case 7: return es_fijo<6>(nombre) ? 6 : es_fijo<8>(nombre) ? 8 : -1;
    case 10: return es_fijo<0>(nombre) ? 0 : es_fijo<1>(nombre) ? 1 : -1;
    case 16: return es_fijo<2>(nombre) ? 2 : -1;
    case 17: return es_fijo<7>(nombre) ? 7 : -1;
    case 18: return es_fijo<3>(nombre) ? 3 : -1;
    case 19: return es_fijo<4>(nombre) ? 4 : -1;
    default: return -1;
  }
}

// "Proxy": never passed on, so that no CGI-style reader upstream takes it for HTTP_PROXY.
inline bool es_proxy(std::string_view nombre) { return servir::igual_sin_caso(nombre, "proxy"); }

// Calls `nombrado` with each field name a Connection value lists beyond the fixed ones, trimmed,
// as written. A value that is not plain text names nothing; a piece that is no name is skipped.
template <class F>
void por_nombrados(std::string_view valor, F&& nombrado) {
  if (!servir::legible(valor)) return;
  for (;;) {
    const size_t coma = valor.find(',');
    const auto pieza = servir::sin_blancos(valor.substr(0, coma));
    if (!pieza.empty() && fijo(pieza) < 0 && servir::nombre_valido(pieza)) nombrado(pieza);
    if (coma == std::string_view::npos) break;
    valor.remove_prefix(coma + 1);
  }
}

}  // namespace keldo_red::reenviar::salto
