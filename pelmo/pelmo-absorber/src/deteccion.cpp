/*
 * Guesses which platform made a page and reads its title and language, by plain text search and
 * without parsing the HTML. Searches run on a lowered copy of the page, so the case of tags and
 * marks does not matter. `Plataforma::de` tries the rows of `kSenales` in order against the
 * generator tags and the whole page, and the first match decides.
 */
#include "pelmo_absorber/deteccion.hpp"

#include <algorithm>
#include <array>

#include "base/espacios.hpp"
#include "pelmo_absorber/html.hpp"
#include "texto.hpp"

namespace pelmo_absorber {

namespace {

bool contiene(std::string_view s, std::string_view t) { return s.find(t) != std::string_view::npos; }

// The inside of every meta tag that mentions "generator", joined.
std::string texto_generator(std::string_view bajo) {
  std::string generador;
  std::size_t i = bajo.find("<meta");
  while (i != std::string_view::npos) {
    const std::size_t desde = i + 5;
    const std::size_t siguiente = bajo.find("<meta", desde);
    // The piece runs to the next meta tag at most and is then cut at its own ">". An unclosed tag
    // therefore keeps all of its piece and never reaches into the next one.
    std::string_view pieza = bajo.substr(desde, siguiente == std::string_view::npos ? std::string_view::npos : siguiente - desde);
    pieza = pieza.substr(0, pieza.find('>'));
    if (contiene(pieza, "generator")) generador += pieza;
    i = siguiente;
  }
  return generador;
}

// The marks must be in lower case, since they are sought in lowered text. Unused places in
// `en_pagina` hold an empty string.
struct Senal {
  Plataforma::Valor plataforma;
  std::string_view en_generator;
  std::array<std::string_view, 3> en_pagina;
};

// Order matters: a page with "/wp-content/" in it counts as WordPress even if its generator tag
// names Joomla.
constexpr std::array<Senal, 5> kSenales{{
    {Plataforma::WordPress, "wordpress", {"/wp-content/", "/wp-includes/", ""}},
    {Plataforma::Joomla, "joomla", {"/media/system/js/", "/components/com_", ""}},
    {Plataforma::Drupal, "drupal", {"data-drupal-", "/sites/default/files/", ""}},
    {Plataforma::Wix, "wix.com", {"static.wixstatic.com", "static.parastorage.com", ""}},
    {Plataforma::Squarespace, "squarespace", {"static1.squarespace.com", "<!-- this is squarespace. -->", ""}},
}};

}  // namespace

Plataforma Plataforma::de(std::string_view html) {
  const std::string bajo = minusculas_ascii(html);
  const std::string generador = texto_generator(bajo);
  for (const Senal& s : kSenales) {
    if (contiene(generador, s.en_generator)) return s.plataforma;
    for (std::string_view p : s.en_pagina)
      if (!p.empty() && contiene(bajo, p)) return s.plataforma;
  }
  return Plataforma::Otra;
}

std::pair<std::optional<std::string>, std::optional<std::string>> titulo_e_idioma(std::string_view html) {
  const std::string bajo = minusculas_ascii(html);
  std::optional<std::string> titulo, idioma;
  if (const auto t = bajo.find("<title"); t != std::string::npos) {
    if (const auto a = bajo.find('>', t); a != std::string::npos) {
      if (const auto c = bajo.find("</title", a + 1); c != std::string::npos) {
        // Positions come from the lowered copy, but the title is cut from the original and keeps
        // its capitals. A title that is blank or never closed gives none.
        std::string s = entidades(base::recortar_espacios(html.substr(a + 1, c - a - 1)));
        if (!s.empty()) titulo = std::move(s);
      }
    }
  }
  if (const auto h = bajo.find("<html"); h != std::string::npos) {
    if (const auto fin = bajo.find('>', h); fin != std::string::npos) {
      const std::string_view etiqueta = std::string_view(html).substr(h, fin - h);
      const std::string_view baja = std::string_view(bajo).substr(h, fin - h);
      const auto l = baja.find("lang=");
      // The size test ensures that `resto` has a first character to look at.
      if (l != std::string_view::npos && l + 5 < etiqueta.size()) {
        std::string_view resto = etiqueta.substr(l + 5);
        std::optional<std::string_view> valor;
        if (resto.front() == '"' || resto.front() == '\'') {
          // A quoted value ends at the same kind of quote that opened it; without that closing
          // quote there is no language.
          const auto cierre = resto.find(resto.front(), 1);
          if (cierre != std::string_view::npos) valor = resto.substr(1, cierre - 1);
        } else {
          valor = resto.substr(0, resto.find(' '));
        }
        // Only the part before the first "-" or "_" is kept, in lower case: "es-MX" gives "es".
        if (valor) idioma = minusculas_ascii(valor->substr(0, valor->find_first_of("-_")));
      }
    }
  }
  return {std::move(titulo), std::move(idioma)};
}

}  // namespace pelmo_absorber
