// The web-font service's addresses in a text.
#include <algorithm>

#include "base/espacios.hpp"
#include "pelmo_espejo/tipografia.hpp"

namespace pelmo_espejo::tipografia {

namespace {

// Copies `s` from left to right with `p` just past the last match, so text put in from `a` is
// never searched again. `de` must not be empty: `p` would stop advancing and the loop would not
// end.
void reemplazar_todo(std::string& s, std::string_view de, std::string_view a) {
  std::string r;
  std::size_t p = 0;
  for (std::size_t k; (k = s.find(de, p)) != std::string::npos; p = k + de.size()) {
    r.append(s, p, k - p);
    r += a;
  }
  if (p == 0) return;
  r.append(s, p);
  s = std::move(r);
}

// [inicio, fin) marks the address as written in `t`, while `url` is decoded and moved to https, so
// their lengths can differ.
void buscar(std::string_view t, std::string_view host, std::vector<UrlGoogle>& fuera) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t i = t.find(host, pos);
    if (i == std::string_view::npos) return;
    pos = i + host.size();
    const std::size_t delim = t.substr(0, i).find_last_of(" \"'(=");
    const std::size_t inicio = delim == std::string_view::npos ? i : delim + 1;
    std::size_t fin = t.find_first_of("\n \"')>", i);
    if (fin == std::string_view::npos) fin = t.size();
    std::string_view resto = t.substr(inicio, fin - inicio);
    // What is left must begin with a host: an address in https loses `https:`, then `//`, and
    // passes, but a host name inside another site's path is skipped.
    for (std::string_view prefijo : {"https:", "http:", "//"})
      while (resto.starts_with(prefijo)) resto.remove_prefix(prefijo.size());
    if (!resto.starts_with(kHostHojas) && !resto.starts_with(kHostFuentes)) continue;
    std::string url(t.substr(inicio, fin - inicio));
    // `&amp;` goes last, so `&amp;#038;` becomes `&#038;` and is decoded one level, not two.
    reemplazar_todo(url, "&#038;", "&");
    reemplazar_todo(url, "&#38;", "&");
    reemplazar_todo(url, "&amp;", "&");
    if (url.starts_with("//"))
      url.insert(0, "https:");
    else if (url.starts_with("http://"))
      url.replace(0, 7, "https://");
    fuera.push_back({std::move(url), inicio, fin});
    // Skips the rest of this address, so a host name repeated in its query is not reported again.
    pos = std::max(pos, fin);
  }
}

}  // namespace

std::vector<UrlGoogle> urls_google(std::string_view texto) {
  std::vector<UrlGoogle> r;
  buscar(texto, kHostHojas, r);
  buscar(texto, kHostFuentes, r);
  // Each pass yields its own ascending run; the sort merges both into text order.
  std::stable_sort(r.begin(), r.end(), [](const UrlGoogle& a, const UrlGoogle& b) { return a.inicio < b.inicio; });
  return r;
}

// `?family=Open+Sans:wght@400|Lora&display=swap` gives `Open Sans` and `Lora`. It splits at a
// plain `&`, so the address must come with its entities decoded, as `buscar` leaves it.
std::vector<std::string> familias_de_url(std::string_view url) {
  std::vector<std::string> r;
  const std::size_t q = url.find('?');
  if (q == std::string_view::npos) return r;
  std::string_view consulta = url.substr(q + 1);
  while (true) {
    const std::size_t amp = consulta.find('&');
    std::string_view parte = consulta.substr(0, amp);
    if (parte.starts_with("family=")) {
      std::string_view valor = parte.substr(7);
      while (true) {
        const std::size_t barra = valor.find('|');
        const std::string_view pieza = valor.substr(0, barra);
        std::string nombre(pieza.substr(0, pieza.find(':')));
        std::replace(nombre.begin(), nombre.end(), '+', ' ');
        reemplazar_todo(nombre, "%20", " ");
        const std::string_view limpio = base::recortar_espacios(nombre);
        if (!limpio.empty()) r.emplace_back(limpio);
        if (barra == std::string_view::npos) break;
        valor.remove_prefix(barra + 1);
      }
    }
    if (amp == std::string_view::npos) break;
    consulta.remove_prefix(amp + 1);
  }
  return r;
}

std::string url_de_familia(std::string_view nombre) {
  std::string n(base::recortar_espacios(nombre));
  std::replace(n.begin(), n.end(), ' ', '+');
  return "https://" + std::string(kHostHojas) + "/css2?family=" + n +
         ":ital,wght@0,400;0,500;0,600;0,700;1,400&display=swap";
}

}  // namespace pelmo_espejo::tipografia
