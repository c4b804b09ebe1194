// The home page's colours and fonts as the theme's custom properties.
#include <array>
#include <tuple>
#include <vector>

#include "base/espacios.hpp"
#include "pelmo_absorber/contenido/cascara.hpp"

namespace pelmo_absorber::contenido::cascara {

namespace {

// Shop listings as a grid, sized by the theme's own spacing variables when it has them.
constexpr std::string_view kRejilla =
    "body.pt .pt-lista:has(.pt-precio){box-sizing:border-box;max-width:var(--wp--style--global--wide-size,72rem);"
    "padding:0 var(--wp--style--root--padding-right,1rem) 0 var(--wp--style--root--padding-left,1rem);display:grid;"
    "grid-template-columns:repeat(auto-fill,minmax(15rem,1fr));gap:var(--wp--preset--spacing--40,1.5rem)}"
    "body.pt .pt-lista:has(.pt-precio) li{border:0;text-align:center}"
    "body.pt .pt-lista:has(.pt-precio) img{max-width:none;aspect-ratio:1/1}";
static_assert(kRejilla.size() == 452);

// Has to match the stylesheet character for character, since `declaracion` looks for this text
// followed by "{".
constexpr std::string_view kBoton = ":root :where(.wp-element-button, .wp-block-button__link)";

// A "<" could end the style element, and a brace could close the rule or open a template hook, so
// such a value counts as absent.
bool valor_limpio(const std::optional<std::string>& v) {
  return v && v->find_first_of("<{}") == std::string::npos;
}

}  // namespace

// Plain text search, not a CSS parser: it takes the first place where the selector is directly
// followed by "{", and inside that block the first declaration of the property. A missing
// selector, closing brace or property gives nullopt.
std::optional<std::string> declaracion(std::string_view css, std::string_view selector, std::string_view propiedad) {
  const std::string abre = std::string(selector) + "{";
  const auto i = css.find(abre);
  if (i == std::string_view::npos) return std::nullopt;
  const auto desde = i + abre.size();
  const auto fin = css.find('}', desde);
  if (fin == std::string_view::npos) return std::nullopt;
  std::string_view bloque = css.substr(desde, fin - desde);
  while (true) {
    const auto pc = bloque.find(';');
    const std::string_view pieza = bloque.substr(0, pc);
    // Split at the first colon only, so a value may hold colons of its own.
    if (const auto dp = pieza.find(':'); dp != std::string_view::npos)
      if (base::recortar_espacios(pieza.substr(0, dp)) == propiedad)
        return std::string(base::recortar_espacios(pieza.substr(dp + 1)));
    // Tested after the piece was examined, so a last declaration without ";" is still found.
    if (pc == std::string_view::npos) return std::nullopt;
    bloque.remove_prefix(pc + 1);
  }
}

std::string variables(std::string_view css) {
  std::vector<std::string> hechas;
  const auto poner = [&](std::string_view variable, const std::optional<std::string>& valor) {
    if (valor_limpio(valor)) hechas.push_back(std::string(variable) + ":" + *valor);
  };
  const auto fondo = declaracion(css, "body", "background-color");
  const auto cuerpo = declaracion(css, "body", "font-family");
  auto titulos = declaracion(css, "h1, h2, h3, h4, h5, h6", "font-family");
  // Headings without a font of their own take the body's.
  if (!titulos) titulos = cuerpo;
  poner("--pt-fondo", fondo);
  poner("--pt-superficie", fondo);
  poner("--pt-texto", declaracion(css, "body", "color"));
  poner("--pt-cuerpo", cuerpo);
  poner("--pt-titulos", titulos);
  poner("--pt-acento", declaracion(css, kBoton, "background-color"));
  poner("--pt-sobre-acento", declaracion(css, kBoton, "color"));
  // Checked before the text metrics are added: a page that gives no usable colour or font gets no
  // style at all, even if it sets a font size.
  if (hechas.empty()) return {};
  for (std::string_view p : {"font-size", "font-weight", "line-height", "letter-spacing"})
    poner(p, declaracion(css, "body", p));
  std::string r = "<style id=\"pelmo-cascara\">body.pt{";
  // "--pt-fondo:#fff" and "--pt-superficie:#fff" become
  // "body.pt{--pt-fondo:#fff;--pt-superficie:#fff}".
  for (std::size_t i = 0; i < hechas.size(); ++i) r += (i ? ";" : "") + hechas[i];
  return r + "}" + std::string(kRejilla) + "</style>";
}

}  // namespace pelmo_absorber::contenido::cascara
