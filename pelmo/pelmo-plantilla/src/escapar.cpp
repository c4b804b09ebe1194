#include "pelmo_plantilla/escapar.hpp"

#include <algorithm>
#include <array>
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

// Which bytes a table (or, for `extra`, a special case) may change: one byte per test in
// the loop that skips over plain text.
using Marcas = std::array<bool, 256>;

constexpr Marcas marcas(const Tabla& tabla, char extra) {
  Marcas m{};
  for (int c = 0; c < 256; ++c) m[c] = !tabla[c].empty();
  if (extra) m[static_cast<unsigned char>(extra)] = true;
  return m;
}

constexpr Marcas MARCAS_HTML = marcas(HTML, 0);
constexpr Marcas MARCAS_JS = marcas(JS, '/');

// Eight bytes at a time: a word test that is never false when a byte of the word is marked
// (it may be true when none is; the byte loop then finds nothing).
constexpr std::uint64_t UNOS = 0x0101010101010101ull;
constexpr std::uint64_t ALTOS = 0x8080808080808080ull;

constexpr std::uint64_t hay_byte(std::uint64_t w, unsigned char b) {
  std::uint64_t x = w ^ (UNOS * b);
  return (x - UNOS) & ~x & ALTOS;
}

constexpr bool palabra_html(std::uint64_t w) {
  return (hay_byte(w, '"') | hay_byte(w, '&') | hay_byte(w, '\'') | hay_byte(w, '<') |
          hay_byte(w, '>')) != 0;
}

constexpr bool palabra_js(std::uint64_t w) {
  std::uint64_t control = (w - UNOS * 0x20) & ~w & ALTOS;  // some byte below 0x20
  return (control | hay_byte(w, '"') | hay_byte(w, '\\') | hay_byte(w, '/')) != 0;
}

// Copies runs of unchanged bytes in one append each; `especial` may replace a byte that the
// table leaves alone (the slash after `<`).
template <bool (*palabra)(std::uint64_t), class Especial>
void escapar_con(const Tabla& tabla, const Marcas& marcas, std::string_view texto,
                 std::string& salida, Especial especial) {
  const char* datos = texto.data();
  const std::size_t n = texto.size();
  std::size_t desde = 0;
  std::size_t i = 0;
  while (i < n) {
    for (std::uint64_t w; i + 8 <= n; i += 8) {
      std::memcpy(&w, datos + i, 8);
      if (palabra(w)) break;
    }
    for (std::size_t fin = std::min(n, i + 8); i < fin; ++i) {
      unsigned char c = static_cast<unsigned char>(datos[i]);
      if (!marcas[c]) continue;
      std::string_view cambio = tabla[c];
      if (cambio.empty()) cambio = especial(texto, i);
      if (cambio.empty()) continue;
      salida.append(datos + desde, i - desde);
      salida.append(cambio);
      desde = i + 1;
    }
  }
  salida.append(datos + desde, n - desde);
}

}  // namespace

void escapar(std::string_view texto, std::string& salida) {
  escapar_con<palabra_html>(HTML, MARCAS_HTML, texto, salida, [](std::string_view, std::size_t) { return std::string_view(); });
}

void escapar_js(std::string_view texto, std::string& salida) {
  escapar_con<palabra_js>(JS, MARCAS_JS, texto, salida, [](std::string_view t, std::size_t i) {
    return t[i] == '/' && i > 0 && t[i - 1] == '<' ? std::string_view("\\/") : std::string_view();
  });
}

}  // namespace pelmo_plantilla
