// The colours of a mirror site: every colour written in its style sheets and in the CSS of its
// pages (style elements and style attributes), counted, and one colour replaced by another
// everywhere, each occurrence keeping its notation and its transparency. Colours are the hex
// forms #rgb, #rgba, #rrggbb, #rrggbbaa and the functional rgb()/rgba(); keywords and other
// colour functions are not read.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_espejo/escritura.hpp"

namespace pelmo_espejo::paleta {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  auto operator<=>(const Color&) const = default;
  std::string texto() const;  // "#0a1b2c"
};

enum class Forma { Hex3, Hex4, Hex6, Hex8, Rgb };

// One colour occurrence: bytes [inicio, fin) of the scanned text.
struct Token {
  std::optional<std::string> alfa;  // the transparency as written, when there is one
  std::size_t inicio = 0;
  std::size_t fin = 0;
  Forma forma = Forma::Hex6;
  Color rgb;
};

struct Muestra {
  std::string color;
  std::size_t count = 0;  // occurrences in the whole mirror
  std::size_t files = 0;  // files holding it at least once
};
// {"color": "#rrggbb", "count": n, "files": n}
void to_json(nlohmann::json& j, const Muestra& m);

// A design change across a mirror (also the family change's result).
struct Cambiado {
  std::vector<std::string> rutas;  // rewritten files, in walk order
  std::size_t reemplazos = 0;      // occurrences replaced over all files
};

// Byte ranges [first, second) of a page's CSS: style elements' contents and quoted style
// attributes' values, sorted. Either may overlap the other on odd markup.
using Tramo = std::pair<std::size_t, std::size_t>;
std::vector<Tramo> tramos_css(std::string_view pagina);

// The colours of a CSS text in text order.
std::vector<Token> tokens(std::string_view css);
// The colours of a file: the whole text of a ".css" route, the CSS stretches of any other;
// offsets in the whole text.
std::vector<Token> tokens_de(std::string_view ruta, std::string_view texto);

// One channel argument of rgb(): a number clamped to 0..255, or a percentage of 255; halves
// round away from zero. None when it is no number.
std::optional<std::uint8_t> canal(std::string_view texto);
// "#rgb" or "#rrggbb", either case, nothing around it.
std::optional<Color> leer_hex(std::string_view texto);
// Routes ending exactly in ".css", ".html" or ".htm".
bool es_de_estilo(std::string_view ruta);

// Every colour of the mirror's style files: most used first, then by text. Never fails.
std::vector<Muestra> paleta(const std::filesystem::path& raiz);

// The file's text with every occurrence of `de` (any notation, any transparency) written as
// `a` in the same notation; and how many were replaced. An occurrence that starts before the
// end of the last one replaced (overlapping stretches of odd pages) is left alone.
std::pair<std::string, std::size_t> reemplazar(std::string_view ruta, std::string_view texto, Color de, Color a);

// `reemplazar` over every style file of the mirror, each changed file shown to `antes` and
// rewritten safely. Stops at the first error; files already rewritten stay so.
base::Resultado<Cambiado, ErrorES> cambiar_color(const std::filesystem::path& raiz, Color de, Color a,
                                                 const AntesDeEscribir& antes);

}  // namespace pelmo_espejo::paleta
