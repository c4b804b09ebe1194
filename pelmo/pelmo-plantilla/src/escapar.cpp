#include "pelmo_plantilla/escapar.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace pelmo_plantilla {

namespace {

// The replacement of each byte, empty for a byte copied as it is.
using Tabla = std::array<std::string_view, 256>;

constexpr Tabla tabla_html() {
  Tabla t{};
  t['"'] = "&quot;";
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  return t;
}

constexpr std::string_view CONTROLES_JS[32] = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
};

constexpr Tabla tabla_js() {
  Tabla t{};
  for (int c = 0; c < 32; ++c) t[c] = CONTROLES_JS[c];
  t['"'] = "\\\"";
  t['\\'] = "\\\\";
  return t;
}

constexpr Tabla HTML = tabla_html();
constexpr Tabla JS = tabla_js();

// Eight bytes at a time: a mask with the high bit set in every byte that may need a change.
// The first flagged byte is always a real candidate (later ones may be false alarms, which
// the table then rejects), so the loop jumps from candidate to candidate.
constexpr std::uint64_t UNOS = 0x0101010101010101ull;
constexpr std::uint64_t ALTOS = 0x8080808080808080ull;

constexpr std::uint64_t bytes_iguales(std::uint64_t w, unsigned char b) {
  std::uint64_t x = w ^ (UNOS * b);
  return (x - UNOS) & ~x & ALTOS;
}

constexpr std::uint64_t candidatos_html(std::uint64_t w) {
  return bytes_iguales(w, '"') | bytes_iguales(w, '&') | bytes_iguales(w, '\'') |
         bytes_iguales(w, '<') | bytes_iguales(w, '>');
}

constexpr std::uint64_t candidatos_js(std::uint64_t w) {
  std::uint64_t control = (w - UNOS * 0x20) & ~w & ALTOS;  // bytes below 0x20
  return control | bytes_iguales(w, '"') | bytes_iguales(w, '\\') | bytes_iguales(w, '/');
}

// The offset within a word, in text order, of the first byte flagged in `mascara`.
std::size_t primero(std::uint64_t mascara) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(mascara)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(mascara)) / 8;
  }
}

// Appends `texto` with every byte the table names replaced, copying the plain runs between
// them whole. `especial` may replace a byte the table leaves alone (the slash after `<`).
template <std::uint64_t (*candidatos)(std::uint64_t), class Especial>
void escapar_con(const Tabla& tabla, std::string_view texto, std::string& salida,
                 Especial especial) {
  const char* datos = texto.data();
  const std::size_t n = texto.size();
  std::size_t desde = 0;
  for (std::size_t i = 0; i < n;) {
    std::size_t cuantos = std::min<std::size_t>(8, n - i);
    std::uint64_t w = UNOS * 'a';  // a short tail is padded with a plain letter
    std::memcpy(&w, datos + i, cuantos);
    std::uint64_t mascara = candidatos(w);
    if (mascara == 0) {
      i += cuantos;
      continue;
    }
    i += primero(mascara);
    std::string_view cambio = tabla[static_cast<unsigned char>(datos[i])];
    if (cambio.empty()) cambio = especial(texto, i);
    if (!cambio.empty()) {
      salida.append(datos + desde, i - desde);
      salida.append(cambio);
      desde = i + 1;
    }
    ++i;
  }
  salida.append(datos + desde, n - desde);
}

}  // namespace

void escapar(std::string_view texto, std::string& salida) {
  escapar_con<candidatos_html>(HTML, texto, salida, [](std::string_view, std::size_t) { return std::string_view(); });
}

void escapar_js(std::string_view texto, std::string& salida) {
  escapar_con<candidatos_js>(JS, texto, salida, [](std::string_view t, std::size_t i) {
    return t[i] == '/' && i > 0 && t[i - 1] == '<' ? std::string_view("\\/") : std::string_view();
  });
}

}  // namespace pelmo_plantilla
