#include "pelmo_absorber/html.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "base/espacios.hpp"
#include "pelmo_absorber/css.hpp"
#include "texto.hpp"

namespace pelmo_absorber {

namespace {

using pelmo_espejo::dom::Nodo;
using pelmo_espejo::dom::NodoPtr;

constexpr std::array<std::string_view, 9> kDeRecurso{"src", "poster", "data-src", "data-lazy-src", "data-bg",
                                                     "data-background", "data-thumb", "data-src-retina",
                                                     "data-large_image"};
constexpr std::array<std::string_view, 3> kListas{"srcset", "data-srcset", "data-lazy-srcset"};
constexpr std::array<std::string_view, 9> kRelDeRecurso{"stylesheet", "icon", "shortcut", "apple-touch-icon", "mask-icon",
                                                        "manifest", "preload", "modulepreload", "prefetch"};

template <std::size_t N>
bool en(const std::array<std::string_view, N>& lista, std::string_view s) {
  for (std::string_view x : lista)
    if (x == s) return true;
  return false;
}

// Splits at ASCII white space (what separates tokens of `rel`).
template <class F>
void por_fichas(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\n' || s[j] == '\f' || s[j] == '\r')) ++j;
    if (j > i) f(s.substr(i, j - i));
    i = j;
  }
}

bool rel_con(std::string_view rel, bool (*prueba)(std::string_view)) {
  bool si = false;
  por_fichas(rel, [&](std::string_view t) { si = si || prueba(minusculas_ascii(t)); });
  return si;
}

bool rel_de_recurso(std::string_view rel) {
  return rel_con(rel, [](std::string_view t) { return en(kRelDeRecurso, t); });
}

std::string texto_de(const Nodo& n) {
  std::string t;
  for (const NodoPtr& h : n.hijos())
    if (h->tipo == foreign_html::Tipo::Texto) t += h->datos;
  return t;
}

bool es_importmap(const Nodo& n) {
  auto tipo = atributo(n.atributos, "type");
  return tipo && igual_sin_caso(*tipo, "importmap");
}

// A Unicode-whitespace-trimmed piece: its first token (up to white space) and the rest.
std::pair<std::string_view, std::string_view> primera_ficha(std::string_view pieza) {
  pieza = base::recortar_espacios(pieza);
  std::size_t i = 0;
  while (i < pieza.size() && base::espacios_al_inicio(pieza.substr(i)) == 0) ++i;
  return {pieza.substr(0, i), base::recortar_espacios(pieza.substr(i))};
}

using Referencias = std::vector<std::pair<std::string, Tipo>>;

void recorrer(const Nodo& n, Referencias& refs);

void recorrer_hijos(const Nodo& n, Referencias& refs) {
  for (const NodoPtr& h : n.hijos()) recorrer(*h, refs);
  if (n.contenido) recorrer(*n.contenido, refs);
}

void recorrer(const Nodo& n, Referencias& refs) {
  if (n.tipo == foreign_html::Tipo::Elemento) {
    if (n.nombre == "a" || n.nombre == "area") {
      if (auto href = atributo(n.atributos, "href")) refs.emplace_back(*href, Tipo::Pagina);
    }
    if (n.nombre == "link") {
      const std::string rel = atributo(n.atributos, "rel").value_or("");
      if (auto href = atributo(n.atributos, "href")) {
        if (rel_de_recurso(rel)) refs.emplace_back(*href, Tipo::Recurso);
        else if (rel_con(rel, [](std::string_view t) { return t == "next" || t == "prev"; }))
          refs.emplace_back(*href, Tipo::Pagina);
      }
    }
    for (const auto& a : n.atributos) {
      if (en(kDeRecurso, a.nombre)) refs.emplace_back(a.valor, Tipo::Recurso);
      else if (en(kListas, a.nombre))
        for (std::string& u : lista(a.valor)) refs.emplace_back(std::move(u), Tipo::Recurso);
      else if (a.nombre == "style")
        for (std::string& u : urls_css(a.valor)) refs.emplace_back(std::move(u), Tipo::Recurso);
    }
    if (n.nombre == "script" && es_importmap(n)) {
      const auto mapa = nlohmann::json::parse(texto_de(n), nullptr, false);
      if (!mapa.is_discarded())
        for (std::string& u : urls_importmap(mapa)) refs.emplace_back(std::move(u), Tipo::Recurso);
    }
    if (n.nombre == "style")
      for (std::string& u : urls_css(texto_de(n))) refs.emplace_back(std::move(u), Tipo::Recurso);
  }
  recorrer_hijos(n, refs);
}

template <class F>
void por_objetos_del_mapa(nlohmann::json& mapa, F&& f) {
  if (!mapa.is_object()) return;
  if (auto i = mapa.find("imports"); i != mapa.end() && i->is_object()) f(*i);
  if (auto s = mapa.find("scopes"); s != mapa.end() && s->is_object())
    for (auto& [clave, valor] : s->items())
      if (valor.is_object()) f(valor);
}

}  // namespace

std::optional<std::string> atributo(const std::vector<pelmo_espejo::dom::Atributo>& atributos, std::string_view nombre) {
  for (const auto& a : atributos)
    if (a.nombre == nombre) return a.valor;
  return std::nullopt;
}

bool es_generator(const Nodo& n) {
  if (n.tipo != foreign_html::Tipo::Elemento || n.nombre != "meta") return false;
  auto nombre = atributo(n.atributos, "name");
  return nombre && igual_sin_caso(*nombre, "generator");
}

std::vector<std::string> lista(std::string_view valor) {
  std::vector<std::string> urls;
  for (std::size_t i = 0;;) {
    const auto j = valor.find(',', i);
    const auto [url, descriptor] = primera_ficha(valor.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (!url.empty()) urls.emplace_back(url);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return urls;
}

std::vector<std::string> urls_importmap(const nlohmann::json& mapa) {
  std::vector<std::string> urls;
  nlohmann::json copia = mapa;
  por_objetos_del_mapa(copia, [&](nlohmann::json& objeto) {
    for (const auto& [clave, valor] : objeto.items())
      if (valor.is_string()) urls.push_back(valor.get<std::string>());
  });
  return urls;
}

void reescribir_importmap(nlohmann::json& mapa, const foreign_url::Url& base, const Absorber& absorber,
                          std::set<std::string>& faltantes) {
  por_objetos_del_mapa(mapa, [&](nlohmann::json& objeto) {
    for (auto& [clave, valor] : objeto.items())
      if (valor.is_string())
        if (auto nuevo = reescribir_url(valor.get<std::string>(), base, absorber, faltantes)) valor = *nuevo;
  });
}

std::string entidades(std::string_view texto) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTabla{{
      {"&amp;", "&"}, {"&#038;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#039;", "'"},
      {"&#8211;", "\u2013"}, {"&#8217;", "\u2019"}, {"&nbsp;", " "}}};
  std::string s(texto);
  for (const auto& [de, a] : kTabla)
    for (std::size_t i = 0; (i = s.find(de, i)) != std::string::npos; i += a.size()) s.replace(i, de.size(), a);
  return s;
}

std::vector<std::pair<std::string, Tipo>> referencias_html(std::string_view html) {
  const NodoPtr doc = pelmo_espejo::dom::parsear(html);
  std::vector<std::pair<std::string, Tipo>> refs;
  recorrer(*doc, refs);
  std::erase_if(refs, [](const auto& r) {
    const std::string_view t = base::recortar_espacios(r.first);
    return t.empty() || referencia_inerte(minusculas_ascii(t));
  });
  return refs;
}

namespace reescribir_html {

void ir(const NodoPtr& nodo, const foreign_url::Url& base, const Absorber& absorber, std::set<std::string>& faltantes) {
  Nodo& n = *nodo;
  if (n.tipo == foreign_html::Tipo::Elemento) {
    for (auto& a : n.atributos) {
      if (en(kDeRecurso, a.nombre) || a.nombre == "href" || (a.nombre == "action" && n.nombre == "form")) {
        if (auto nuevo = reescribir_url(a.valor, base, absorber, faltantes)) a.valor = std::move(*nuevo);
      } else if (en(kListas, a.nombre)) {
        std::string valor;
        for (std::size_t i = 0;;) {
          const auto j = a.valor.find(',', i);
          const auto [url, descriptor] =
              primera_ficha(std::string_view(a.valor).substr(i, j == std::string::npos ? std::string::npos : j - i));
          std::string pieza = reescribir_url(url, base, absorber, faltantes).value_or(std::string(url));
          if (!descriptor.empty()) pieza += " " + std::string(descriptor);
          if (i > 0) valor += ", ";
          valor += pieza;
          if (j == std::string::npos) break;
          i = j + 1;
        }
        a.valor = std::move(valor);
      } else if (a.nombre == "style" && minusculas_ascii(a.valor).find("url(") != std::string::npos) {
        a.valor = reescribir_css(a.valor, base, absorber);
      }
    }
    if (n.nombre == "style") {
      for (const NodoPtr& h : n.hijos())
        if (h->tipo == foreign_html::Tipo::Texto &&
            (minusculas_ascii(h->datos).find("url(") != std::string::npos || h->datos.find("@import") != std::string::npos))
          h->datos = reescribir_css(h->datos, base, absorber);
    }
    if (n.nombre == "script" && es_importmap(n)) {
      for (const NodoPtr& h : n.hijos()) {
        if (h->tipo != foreign_html::Tipo::Texto) continue;
        auto mapa = nlohmann::json::parse(h->datos, nullptr, false);
        if (mapa.is_discarded()) continue;
        reescribir_importmap(mapa, base, absorber, faltantes);
        h->datos = mapa.dump();
      }
    }
  }
  std::vector<NodoPtr> generadores;
  for (const NodoPtr& h : n.hijos())
    if (es_generator(*h)) generadores.push_back(h);
  for (const NodoPtr& g : generadores) g->quitar();
  const std::vector<NodoPtr> hijos = n.hijos();
  for (const NodoPtr& h : hijos) ir(h, base, absorber, faltantes);
  if (n.contenido) ir(n.contenido, base, absorber, faltantes);
}

std::string en_texto(std::string_view html, const foreign_url::Url& base, const Absorber& absorber,
                     std::set<std::string>& faltantes) {
  const NodoPtr doc = pelmo_espejo::dom::parsear(html);
  ir(doc, base, absorber, faltantes);
  return pelmo_espejo::dom::serializar(*doc);
}

}  // namespace reescribir_html

}  // namespace pelmo_absorber
