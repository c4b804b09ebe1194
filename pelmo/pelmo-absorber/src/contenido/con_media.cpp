/*
 * Rewrites the references in a body to the local addresses of what was downloaded, and notes in
 * `faltantes` those of the same site that have none. All pairs are gathered first and then
 * replaced in the raw text, so the markup around them stays as it was.
 */
#include "pelmo_absorber/contenido/con_media.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/espacios.hpp"
#include "pelmo_absorber/css.hpp"
#include "pelmo_absorber/html.hpp"

namespace pelmo_absorber::contenido {

std::string con_media(std::string_view cuerpo, const Url& base, const Absorber& absorbedor,
                      std::set<std::string>& faltantes) {
  std::vector<std::pair<std::string, std::string>> pares;
  for (const auto& [escrito, tipo] : referencias_html(cuerpo)) {
    (void)tipo;
    const std::string texto(base::recortar_espacios(escrito));
    const auto u = base.unir(texto);
    if (!u) continue;
    if (auto local = absorbedor.destino_de(*u)) {
      constexpr std::string_view kMedia = "/media/";
      // "/media/a/b.jpg" becomes "{{media}}/a/b.jpg"; a local address elsewhere is kept.
      std::string reemplazo = local->starts_with(kMedia) ? "{{media}}/" + local->substr(kMedia.size()) : *local;
      pares.emplace_back(texto, std::move(reemplazo));
    } else if (absorbedor.mismo_sitio(*u)) {
      faltantes.insert(clave(*u).texto());
    }
  }
  // Longer references first, so that "/x.jpg" never cuts into "/x.jpg.webp".
  std::stable_sort(pares.begin(), pares.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.first < b.first;
  });
  // The sort has put equal pairs side by side, which `unique` needs.
  pares.erase(std::unique(pares.begin(), pares.end()), pares.end());
  std::string r(cuerpo);
  for (const auto& [de, a] : pares) {
    if (de == a || de.empty()) continue;
    // A match must follow a quote, a space or a comma, as in an attribute or a srcset, so a longer
    // address that merely contains it is left alone.
    for (const char delimitador : {'"', '\'', ' ', ','}) {
      const std::string buscado = delimitador + de;
      const std::string puesto = delimitador + a;
      for (std::size_t i = 0; (i = r.find(buscado, i)) != std::string::npos; i += puesto.size())
        r.replace(i, buscado.size(), puesto);
    }
  }
  return r;
}

}  // namespace pelmo_absorber::contenido
