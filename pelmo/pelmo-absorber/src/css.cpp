/*
 * Finds the addresses in a stylesheet and replaces those that have a place in the copy.
 * `tramos_url_css` gives the byte ranges, and both `urls_css` and `reescribir_css` work from them,
 * so listing and rewriting look at the same spots. `reescribir_url` does the same job for a single
 * address and notes the site's own addresses that the copy lacks. `clave` gives the form under
 * which such addresses are compared.
 */
#include "pelmo_absorber/css.hpp"

#include <algorithm>

#include "base/espacios.hpp"
#include "foreign_wordpress/wordpress.hpp"
#include "pelmo_absorber/absorber.hpp"
#include "texto.hpp"

namespace pelmo_absorber {

namespace {

bool espacio_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::vector<Tramo> tramos_url_css(std::string_view css) {
  // Ranges found in the lowered copy are applied to the original text, so lowering must keep every
  // byte in its place.
  const std::string bajo = minusculas_ascii(css);
  std::vector<Tramo> tramos;
  for (std::size_t i = 0;;) {
    const auto u = bajo.find("url(", i);
    if (u == std::string::npos) break;
    std::size_t a = u + 4;
    const auto b = bajo.find(')', a);
    if (b == std::string::npos) break;
    while (a < b && espacio_ascii(bajo[a])) ++a;
    if (a == b) {
      tramos.emplace_back(b, b);
    } else {
      std::size_t fin = b;
      while (fin > a && espacio_ascii(bajo[fin - 1])) --fin;
      const char q = bajo[a];
      // In `url("a.png")` the range covers only a.png. A lone quote gives an empty range, and a
      // quote without its partner stays part of the address.
      if ((q == '"' || q == '\'') && fin - a == 1) {
        a = fin;
      } else if ((q == '"' || q == '\'') && fin - a >= 2 && bajo[fin - 1] == q) {
        ++a;
        --fin;
      }
      tramos.emplace_back(a, fin);
    }
    i = b + 1;
  }
  for (std::size_t i = 0;;) {
    const auto m = bajo.find("@import", i);
    if (m == std::string::npos || m + 7 >= bajo.size()) break;
    std::size_t p = m + 7;
    while (p < bajo.size() && espacio_ascii(bajo[p])) ++p;
    if (p >= bajo.size()) break;
    const char q = bajo[p];
    // `@import url(...)` was already covered by the first pass; only the quoted form is handled
    // here.
    if (q != '"' && q != '\'') {
      i = p;
      continue;
    }
    const auto cierre = bajo.find(q, p + 1);
    if (cierre == std::string::npos) {
      i = p;
      continue;
    }
    tramos.emplace_back(p + 1, cierre);
    i = cierre;
  }
  // The two passes each add ranges in their own order, while rewriting needs them ascending and
  // without repeats.
  if (tramos.size() > 1) {
    std::sort(tramos.begin(), tramos.end());
    tramos.erase(std::unique(tramos.begin(), tramos.end()), tramos.end());
  }
  return tramos;
}

std::vector<std::string> urls_css(std::string_view css) {
  std::vector<std::string> urls;
  for (const auto& [a, b] : tramos_url_css(css)) {
    const std::string_view t = css.substr(a, b - a);
    const std::string_view r = base::recortar_espacios(t);
    if (!r.empty() && !empieza_sin_caso(r, "data:")) urls.emplace_back(t);
  }
  return urls;
}

std::string reescribir_css(std::string_view css, const foreign_url::Url& base, const Absorber& absorber) {
  std::string salida;
  salida.reserve(css.size());
  std::size_t copiado = 0;
  for (const auto& [a, b] : tramos_url_css(css)) {
    // Ranges can overlap, as in `@import "url(x)"`. Once the outer one is replaced, the inner one
    // lies in text already passed.
    if (a < copiado) continue;
    auto u = base.unir(base::recortar_espacios(css.substr(a, b - a)));
    if (!u) continue;
    auto destino = absorber.destino_de(*u);
    // `copiado` does not move here, so an address without a destination is copied unchanged with
    // the text around it.
    if (!destino) continue;
    salida.append(css.substr(copiado, a - copiado));
    salida += *destino;
    copiado = b;
  }
  salida.append(css.substr(copiado));
  return salida;
}

// No result means that the text stays as it is. That covers empty and inert references, those that
// do not join, and other sites.
std::optional<std::string> reescribir_url(std::string_view texto, const foreign_url::Url& base, const Absorber& absorber,
                                          std::set<std::string>& faltantes) {
  const std::string_view recortado = base::recortar_espacios(texto);
  if (recortado.empty()) return std::nullopt;
  const std::string bajo = minusculas_ascii(recortado);
  if (referencia_inerte(bajo)) return std::nullopt;
  auto u = base.unir(recortado);
  if (!u) return std::nullopt;
  if (auto destino = absorber.destino_de(*u)) return destino;
  if (!absorber.mismo_sitio(*u)) return std::nullopt;
  faltantes.insert(clave(*u).texto());
  // An address with its own scheme or host still works from the copy. A relative one would point
  // inside the copy, so it is replaced by the joined address.
  if (bajo.starts_with("http:") || bajo.starts_with("https:") || bajo.starts_with("//")) return std::nullopt;
  return u->texto();
}

foreign_url::Url clave(const foreign_url::Url& url) {
  foreign_url::Url k = foreign_wordpress::sin_version(url);
  // Addresses that differ only in their fragment name the same resource and must share one key.
  if (k.fragmento()) k.poner_fragmento(std::nullopt);
  return k;
}

}  // namespace pelmo_absorber
