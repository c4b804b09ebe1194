#include "pelmo_plantilla/escapar.hpp"

#include <array>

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

// Copies runs of unchanged bytes in one append each; `especial` may replace a byte that the
// table leaves alone (the slash after `<`).
template <class Especial>
void escapar_con(const Tabla& tabla, std::string_view texto, std::string& salida,
                 Especial especial) {
  std::size_t desde = 0;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    std::string_view cambio = tabla[static_cast<unsigned char>(texto[i])];
    if (cambio.empty()) cambio = especial(texto, i);
    if (cambio.empty()) continue;
    salida.append(texto.data() + desde, i - desde);
    salida.append(cambio);
    desde = i + 1;
  }
  salida.append(texto.data() + desde, texto.size() - desde);
}

}  // namespace

void escapar(std::string_view texto, std::string& salida) {
  escapar_con(HTML, texto, salida, [](std::string_view, std::size_t) { return std::string_view(); });
}

void escapar_js(std::string_view texto, std::string& salida) {
  escapar_con(JS, texto, salida, [](std::string_view t, std::size_t i) {
    return t[i] == '/' && i > 0 && t[i - 1] == '<' ? std::string_view("\\/") : std::string_view();
  });
}

}  // namespace pelmo_plantilla
