// A site's look: the `theme` table of the site file (`Tema`), the fixed designs it starts
// from (bases, font pairings, radii, densities), the resolution of settings into concrete
// tokens (`resolver`), the WCAG contrast of colours, and the theme check (`validar`), which
// reports every bad setting and every resolved colour pair that is too hard to read.
// Reading accepts any text; only validation holds texts to their choices.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/medios.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo_core::tema {

// Palette roles, in the order every list of them takes.
inline constexpr std::array<std::string_view, 5> ROLES{"background", "surface", "text", "accent", "accent2"};

struct Base {
  std::string_view nombre;
  std::array<std::string_view, 5> colores;  // by role, in ROLES order
  std::string_view fonts, radius, density, header, logo_position;
};

inline constexpr std::array<Base, 4> BASES{{
    {"editorial", {"#fbfaf7", "#f1eee6", "#1d1b18", "#8a3b12", "#3d6b5a"}, "editorial", "none", "normal", "top", "center"},
    {"service", {"#fffdf9", "#f4efe8", "#1f2328", "#245c8a", "#b0563a"}, "humanist", "round", "airy", "top-fixed", "left"},
    {"store", {"#ffffff", "#f3f4f6", "#111827", "#1d4ed8", "#b45309"}, "modern", "soft", "compact", "top", "left"},
    {"portfolio", {"#111111", "#1c1c1c", "#f2f2f2", "#e8b04b", "#7cc4b9"}, "geometric", "none", "airy", "top", "left"},
}};

struct Fuentes {
  std::string_view nombre, titulos, cuerpo;  // CSS font-family lists
};

inline constexpr std::string_view PILA_MODERNA = "system-ui, -apple-system, 'Segoe UI', Roboto, 'Noto Sans', sans-serif";

inline constexpr std::array<Fuentes, 6> FUENTES{{
    {"modern", PILA_MODERNA, PILA_MODERNA},
    {"humanist", "Optima, Candara, 'Noto Sans', 'Source Sans Pro', sans-serif",
     "Seravek, 'Gill Sans Nova', Ubuntu, Calibri, 'DejaVu Sans', sans-serif"},
    {"editorial", "'Iowan Old Style', 'Palatino Linotype', Palatino, 'URW Palladio L', P052, serif", PILA_MODERNA},
    {"classic", "Charter, 'Bitstream Charter', 'Sitka Text', Cambria, Georgia, serif",
     "Charter, 'Bitstream Charter', 'Sitka Text', Cambria, Georgia, serif"},
    {"geometric", "Avenir, Montserrat, Corbel, 'URW Gothic', source-sans-pro, sans-serif",
     "Avenir, Montserrat, Corbel, 'URW Gothic', source-sans-pro, sans-serif"},
    {"mono", "ui-monospace, 'Cascadia Code', 'Source Code Pro', Menlo, Consolas, 'DejaVu Sans Mono', monospace",
     PILA_MODERNA},
}};

struct Radio {
  std::string_view nombre, valor;
};
inline constexpr std::array<Radio, 3> RADIOS{{{"none", "0"}, {"soft", ".375rem"}, {"round", "1rem"}}};

struct Densidad {
  std::string_view nombre, espacio, hueco;  // section spacing and gap
};
inline constexpr std::array<Densidad, 3> DENSIDADES{
    {{"compact", "1.75rem", ".75rem"}, {"normal", "3rem", "1.25rem"}, {"airy", "5rem", "2rem"}}};

inline constexpr std::array<std::string_view, 3> CABECERAS{"top", "top-fixed", "side"};
inline constexpr std::array<std::string_view, 2> POSICIONES_LOGO{"left", "center"};

// The settings as written; an absent key is distinct from an empty text.
struct Tema {
  std::optional<std::string> base;
  std::map<std::string, std::string, std::less<>> palette;  // role -> colour text
  std::optional<std::string> fonts;
  std::optional<std::string> logo;
  std::optional<std::uint32_t> logo_height;
  std::optional<std::string> radius;
  std::optional<std::string> density;
  std::optional<std::string> header;
  std::optional<std::string> logo_position;

  // A theme from a TOML value (the admin panel's JSON, converted): the same rules and error
  // texts as the `theme` table of the site file.
  static base::Resultado<Tema, std::string> leer(const modelo::Valor& valor);

  enum class Formato { Toml, Json };
  // The present settings: TOML with the plain keys in declaration order and then a `palette`
  // table; JSON with its keys in byte order. An empty palette is left out.
  std::string serialize(Formato formato) const;

  friend bool operator==(const Tema&, const Tema&) = default;
};

struct Color {
  std::uint8_t rojo = 0, verde = 0, azul = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// "#rrggbb" or "#rgb", hex digits of either case, white space around allowed.
std::optional<Color> leer_color(std::string_view texto);
// The WCAG ratio of the two colours' relative luminances, from 1 to 21, in either order.
double contraste(Color a, Color b);

struct Resuelto {
  std::string_view base;
  std::map<std::string, std::string, std::less<>> colores;  // exactly the five roles
  std::string sobre_acento;                                 // text on the accent
  std::string_view titulos, cuerpo;
  std::string_view radio, espacio, hueco;
  std::string header;
  std::string logo_position;
  std::optional<std::string> logo;  // media name, relative to media/
  std::uint32_t logo_height = 40;
};

// Nothing exactly when the base name is unknown; any other bad setting falls back.
std::optional<Resuelto> resolver(const Tema& tema);

struct Par {
  Mensaje etiqueta;
  std::string frente, fondo;
  double minimo = 0;
};

// The five colour pairs whose contrast matters, in their fixed order.
std::vector<Par> pares(const Resuelto& resuelto);

// Findings on "base", "palette", "fonts", "radius", "density", "header", "logo_position" and
// "logo", in check order; the contrast is checked only when base and palette are sound.
Hallazgos validar(const Tema& tema, const Medios& medios);

}  // namespace pelmo_core::tema
