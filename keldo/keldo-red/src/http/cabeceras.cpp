#include "cabeceras.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <ctime>

#include "keldo_red/archivos.hpp"
#include "keldo_red/mensaje.hpp"

namespace keldo_red::servir {

const std::string& fecha_http() {
  thread_local std::string texto;
  thread_local std::time_t segundo = -1;
  const std::time_t ahora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  if (ahora != segundo) {
    segundo = ahora;
    texto = archivos::fecha_http(ahora);
  }
  return texto;
}

namespace {

// A lower-case name as words of eight bytes, with the case bit of each letter's byte: a name of
// its length is equal but for the case of its letters when each of its words, with those bits
// set, is the literal's.
template <std::size_t N>
struct Literal {
  static constexpr std::size_t kLargo = N - 1;
  std::array<uint64_t, (kLargo + 7) / 8> palabras{}, caso{};
  consteval Literal(const char (&t)[N]) {
    for (std::size_t i = 0; i < kLargo; ++i) {
      const auto c = static_cast<unsigned char>(t[i]);
      palabras[i / 8] |= uint64_t{c} << (8 * (i % 8));
      if (c >= 'a' && c <= 'z') caso[i / 8] |= uint64_t{0x20} << (8 * (i % 8));
    }
  }
};

// `n` is as long as `L`.
template <Literal L>
bool es(std::string_view n) {
  static_assert(std::endian::native == std::endian::little);
  for (std::size_t k = 0; k < L.palabras.size(); ++k) {
    uint64_t w = 0;
    std::memcpy(&w, n.data() + 8 * k, std::min<std::size_t>(8, L.kLargo - 8 * k));
    if ((w | L.caso[k]) != L.palabras[k]) return false;
  }
  return true;
}

}  // namespace

Campo campo_de(std::string_view n) {
  switch (n.size()) {
    case 2:
      return es<"te">(n) ? Campo::Salto : Campo::Otro;
    case 4:
      return es<"date">(n) ? Campo::Fecha : Campo::Otro;
    case 7:
      return es<"upgrade">(n) || es<"trailer">(n) ? Campo::Salto : Campo::Otro;
    case 10:
      if (es<"keep-alive">(n)) return Campo::Vivo;
      return es<"connection">(n) ? Campo::Salto : Campo::Otro;
    case 14:
      return es<"content-length">(n) ? Campo::Largo : Campo::Otro;
    case 16:
      return es<"proxy-connection">(n) ? Campo::Salto : Campo::Otro;
    case 17:
      return es<"transfer-encoding">(n) ? Campo::Transferencia : Campo::Otro;
    default:
      return Campo::Otro;
  }
}

}  // namespace keldo_red::servir
