/*
 * Finds the addresses in a parsed page and rewrites them for the copy. `referencias_html` walks
 * the tree and lists what the crawl may follow or download. Rewriting comes in two steps because
 * it depends on what the crawl brought: `plantilla` replaces each rewritable text with a marked
 * place and serializes the tree, and `completar` fills those places afterwards from the state of
 * the `Absorber`. The template carries all that the second step needs except the base address, so
 * the tree can be dropped in between.
 */
#include "pelmo_absorber/html.hpp"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "base/espacios.hpp"
#include "pelmo_absorber/css.hpp"
#include "texto.hpp"

namespace pelmo_absorber {

namespace {

using pelmo_espejo::dom::Nodo;
using pelmo_espejo::dom::NodoPtr;

// Attributes whose whole value is one address, looked up on whatever element carries them. Both
// the crawl's walk and `marcar` use this list, so a name added here is downloaded and rewritten
// alike.
constexpr std::array<std::string_view, 9> kDeRecurso{"src", "poster", "data-src", "data-lazy-src", "data-bg",
                                                     "data-background", "data-thumb", "data-src-retina",
                                                     "data-large_image"};
// Attributes that hold several comma-separated candidates, each an address with an optional
// descriptor.
constexpr std::array<std::string_view, 3> kListas{"srcset", "data-srcset", "data-lazy-srcset"};
constexpr std::array<std::string_view, 9> kRelDeRecurso{"stylesheet", "icon", "shortcut", "apple-touch-icon", "mask-icon",
                                                        "manifest", "preload", "modulepreload", "prefetch"};

// The comparison is exact: callers pass lower-case text where case must not matter.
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
  // The lower-cased token is a temporary that lives just for this call, so `prueba` must not keep
  // the view. Once one token has matched, `prueba` is not called again.
  por_fichas(rel, [&](std::string_view t) { si = si || prueba(minusculas_ascii(t)); });
  return si;
}

bool rel_de_recurso(std::string_view rel) {
  return rel_con(rel, [](std::string_view t) { return en(kRelDeRecurso, t); });
}

// Joins the direct text children only; text inside nested elements is left out.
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

// Declared ahead because the two walkers call each other.
void recorrer(const Nodo& n, Referencias& refs);

void recorrer_hijos(const Nodo& n, Referencias& refs) {
  for (const NodoPtr& h : n.hijos()) recorrer(*h, refs);
  // A template's contents hang from `contenido`, not from the children, and would be missed
  // without this second descent.
  if (n.contenido) recorrer(*n.contenido, refs);
}

// Adds the node's own references before those of its descendants, so the list follows the
// document. Duplicates and inert addresses are still in it; `referencias_html` filters the latter.
void recorrer(const Nodo& n, Referencias& refs) {
  if (n.tipo == foreign_html::Tipo::Elemento) {
    if (n.nombre == "a" || n.nombre == "area") {
      if (auto href = atributo(n.atributos, "href")) refs.emplace_back(*href, Tipo::Pagina);
    }
    if (n.nombre == "link") {
      const std::string rel = atributo(n.atributos, "rel").value_or("");
      if (auto href = atributo(n.atributos, "href")) {
        // The resource test goes first: a `rel` of "stylesheet next" gives a resource, not a page.
        // A `rel` that passes neither test, such as "canonical", adds nothing.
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
      // Parsed with exceptions off: a broken map yields a discarded value and no references, and
      // the walk goes on.
      const auto mapa = nlohmann::json::parse(texto_de(n), nullptr, false);
      if (!mapa.is_discarded())
        for (std::string& u : urls_importmap(mapa)) refs.emplace_back(std::move(u), Tipo::Recurso);
    }
    if (n.nombre == "style")
      for (std::string& u : urls_css(texto_de(n))) refs.emplace_back(std::move(u), Tipo::Recurso);
  }
  recorrer_hijos(n, refs);
}

// Calls `f` on each object that maps names to addresses: "imports" itself and every object inside
// "scopes". For {"imports": {"a": "/a.js"}, "scopes": {"/x/": {"a": "/b.js"}}} it runs twice, with
// {"a": "/a.js"} and {"a": "/b.js"}. Members of another shape are passed over, so `f` can iterate
// without checking.
template <class F>
void por_objetos_del_mapa(nlohmann::json& mapa, F&& f) {
  if (!mapa.is_object()) return;
  if (auto i = mapa.find("imports"); i != mapa.end() && i->is_object()) f(*i);
  if (auto s = mapa.find("scopes"); s != mapa.end() && s->is_object())
    for (auto& [clave, valor] : s->items())
      if (valor.is_object()) f(valor);
}

}  // namespace

// Gives a copy of the first match. An attribute that is present but empty gives an empty string,
// which differs from the absent one's nullopt.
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

// Takes the first token of each comma-separated piece: "a.jpg 1x, b.jpg 2x" gives "a.jpg" and
// "b.jpg". Empty pieces, as after a trailing comma, are dropped. `lista_reescrita` must split in
// the same way, or the addresses it looks up would not be those the crawl was given.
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
  // The shared walker takes a mutable map, so the caller's constant one is copied first.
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

std::vector<std::pair<std::string, Tipo>> referencias_html(const Nodo& documento) {
  std::vector<std::pair<std::string, Tipo>> refs;
  recorrer(documento, refs);
  // Blanks are trimmed for the test alone; a reference that stays keeps its text as written.
  std::erase_if(refs, [](const auto& r) {
    const std::string_view t = base::recortar_espacios(r.first);
    return t.empty() || referencia_inerte(minusculas_ascii(t));
  });
  return refs;
}

std::vector<std::pair<std::string, Tipo>> referencias_html(std::string_view html) {
  return referencias_html(*pelmo_espejo::dom::parsear(html));
}

namespace reescribir_html {

namespace {

// A marked place is kMarca, its kind, its escaping, what the lint reads of it, its text as
// written, kMarca. No UTF-8 text holds the byte kMarca, and every text of a parsed tree is UTF-8.
constexpr char kMarca = '\xFF';
// These letters are stored in the template and cast back by `completar`, so writer and reader must
// agree on them.
enum class Lugar : char { Url = 'u', Lista = 'l', Css = 'c', Importmap = 'i' };
// How the serialization writes the place: as it is (a raw text element's text), or escaped.
enum class Escape : char { Crudo = 'r', Texto = 't', Atributo = 'a' };
// What the lint reads of the place: nothing, its value, or the candidates of a `srcset`.
enum class Lectura : char { Nada = '0', Valor = '1', Candidatos = '2' };
// The bytes between the opening mark and the text: kind, escaping and lint reading, in that order.
constexpr std::size_t kCabecera = 3;

// Replaces each place of the node's subtree whose rewriting waits for the crawl by a marker
// ("kMarca<number>kMarca", which the serialization writes as it is) and keeps its text in
// `lugares`; the generator meta elements go. Below a template's contents the lint reads
// nothing, as it walks no template contents.
void marcar(Nodo& n, bool en_template, std::vector<std::string>& lugares) {
  // Stores the three header bytes and the text, then leaves the entry's index in the tree. A first
  // `src` of "/x.png" is stored as "ua1/x.png" and its attribute becomes the digit 0 between two
  // marks.
  const auto lugar = [&](std::string& texto, Lugar l, Escape e, Lectura lectura) {
    std::string marcado{static_cast<char>(l), static_cast<char>(e), static_cast<char>(en_template ? Lectura::Nada : lectura)};
    marcado += texto;
    lugares.push_back(std::move(marcado));
    texto = kMarca + std::to_string(lugares.size() - 1) + kMarca;
  };
  if (n.tipo == foreign_html::Tipo::Elemento) {
    for (auto& a : n.atributos) {
      // `href` counts on any element, while `action` counts on a form alone.
      if (en(kDeRecurso, a.nombre) || a.nombre == "href" || (a.nombre == "action" && n.nombre == "form")) {
        const bool leida = a.nombre == "src" || a.nombre == "poster" || a.nombre == "href";
        lugar(a.valor, Lugar::Url, Escape::Atributo, leida ? Lectura::Valor : Lectura::Nada);
      } else if (en(kListas, a.nombre)) {
        lugar(a.valor, Lugar::Lista, Escape::Atributo, a.nombre == "srcset" ? Lectura::Candidatos : Lectura::Nada);
      } else if (a.nombre == "style" && minusculas_ascii(a.valor).find("url(") != std::string::npos) {
        // A style without "url(" has no address to rewrite and stays in the tree untouched.
        lugar(a.valor, Lugar::Css, Escape::Atributo, Lectura::Nada);
      }
    }
    // `style` and `script` text is raw in HTML, escaped in foreign content.
    const Escape texto = n.espacio == foreign_html::Espacio::Html ? Escape::Crudo : Escape::Texto;
    if (n.nombre == "style") {
      for (const NodoPtr& h : n.hijos())
        if (h->tipo == foreign_html::Tipo::Texto &&
            (minusculas_ascii(h->datos).find("url(") != std::string::npos || h->datos.find("@import") != std::string::npos))
          lugar(h->datos, Lugar::Css, texto, Lectura::Nada);
    }
    if (n.nombre == "script" && es_importmap(n)) {
      // A map that is no JSON stays as written.
      for (const NodoPtr& h : n.hijos())
        if (h->tipo == foreign_html::Tipo::Texto && !nlohmann::json::parse(h->datos, nullptr, false).is_discarded())
          lugar(h->datos, Lugar::Importmap, texto, Lectura::Nada);
    }
  }
  // Collected first and detached afterwards, because `quitar` changes the list of children being
  // walked. It also happens before the descent, so a removed element leaves no entry in `lugares`.
  std::vector<NodoPtr> generadores;
  for (const NodoPtr& h : n.hijos())
    if (es_generator(*h)) generadores.push_back(h);
  for (const NodoPtr& g : generadores) g->quitar();
  for (const NodoPtr& h : n.hijos()) marcar(*h, en_template, lugares);
  // From here down the flag stays true, so nested templates are also marked as not read by the
  // lint.
  if (n.contenido) marcar(*n.contenido, true, lugares);
}

std::string lista_reescrita(std::string_view valor, const foreign_url::Url& base, const Absorber& absorber,
                            std::set<std::string>& faltantes) {
  std::string r;
  for (std::size_t i = 0;;) {
    const auto j = valor.find(',', i);
    const auto [url, descriptor] = primera_ficha(valor.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    // An address that is not rewritten keeps its own text, so the candidate and its descriptor
    // survive.
    std::string pieza = reescribir_url(url, base, absorber, faltantes).value_or(std::string(url));
    if (!descriptor.empty()) pieza += " " + std::string(descriptor);
    // `i` is zero for the first piece alone, so the separator goes between pieces: "a.jpg 1x,b.jpg
    // 2x" comes out joined by a comma and a space.
    if (i > 0) r += ", ";
    r += pieza;
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return r;
}

// Each kind falls back to the text as written when there is nothing to change. An import map is
// the exception: once parsed it is dumped again, so its spacing may differ even if no address did.
std::string reescrito(Lugar lugar, std::string_view texto, const foreign_url::Url& base, const Absorber& absorber,
                      std::set<std::string>& faltantes) {
  switch (lugar) {
    case Lugar::Url:
      return reescribir_url(texto, base, absorber, faltantes).value_or(std::string(texto));
    case Lugar::Lista:
      return lista_reescrita(texto, base, absorber, faltantes);
    case Lugar::Css:
      return reescribir_css(texto, base, absorber);
    case Lugar::Importmap: {
      auto mapa = nlohmann::json::parse(texto, nullptr, false);
      if (mapa.is_discarded()) return std::string(texto);
      reescribir_importmap(mapa, base, absorber, faltantes);
      return mapa.dump();
    }
  }
  return std::string(texto);
}

}  // namespace

// Changes the tree it is given: texts become markers and generator elements are gone afterwards.
// The texts are kept out of the serialization so that they enter the template unescaped;
// `completar` has to parse them as addresses or CSS, and escapes the result itself.
std::string plantilla(Nodo& documento) {
  std::vector<std::string> lugares;
  marcar(documento, false, lugares);
  const std::string marcada = pelmo_espejo::dom::serializar(documento);
  std::string t;
  t.reserve(marcada.size());
  std::size_t i = 0;
  for (std::size_t j; (j = marcada.find(kMarca, i)) != std::string::npos;) {
    const std::size_t fin = marcada.find(kMarca, j + 1);
    // Starts out of range, so a missing closing mark or an unreadable number fails the next test
    // and the rest is appended as it stands.
    std::size_t n = lugares.size();
    if (fin != std::string::npos) std::from_chars(marcada.data() + j + 1, marcada.data() + fin, n);
    if (n >= lugares.size()) break;  // only markers hold this byte
    t.append(marcada, i, j - i);
    t += kMarca;
    t += lugares[n];
    t += kMarca;
    i = fin + 1;
  }
  t.append(marcada, i);
  return t;
}

// Copies the text between places and rewrites each place against `base`. The `Absorber` must
// already hold the finished crawl, as its answers are written out here for good. A null
// `referencias` collects nothing; otherwise it receives the rewritten values that the lint reads.
std::string completar(std::string_view plantilla, const foreign_url::Url& base, const Absorber& absorber,
                      std::set<std::string>& faltantes, std::vector<std::string>* referencias) {
  std::string t;
  t.reserve(plantilla.size());
  std::size_t i = 0;
  for (std::size_t j; (j = plantilla.find(kMarca, i)) != std::string_view::npos;) {
    const std::size_t fin = plantilla.find(kMarca, j + 1);
    // Fewer than three bytes between the marks cannot hold the header, and reading it would run
    // into the text that follows.
    if (fin == std::string_view::npos || fin - j - 1 < kCabecera) break;  // not a template's: left as it is
    t.append(plantilla.substr(i, j - i));
    const auto lugar = static_cast<Lugar>(plantilla[j + 1]);
    const auto escape = static_cast<Escape>(plantilla[j + 2]);
    const auto lectura = static_cast<Lectura>(plantilla[j + 3]);
    const std::string valor =
        reescrito(lugar, plantilla.substr(j + 1 + kCabecera, fin - j - 1 - kCabecera), base, absorber, faltantes);
    // Taken before escaping, so the lint gets the address itself and not its HTML spelling.
    if (referencias && lectura == Lectura::Valor) referencias->push_back(valor);
    if (referencias && lectura == Lectura::Candidatos) pelmo_espejo::dom::referencias::candidatos(valor, *referencias);
    // Raw text must go out untouched, since a browser does not decode entities inside an HTML
    // `style` or `script`. Elsewhere the stored text is unescaped, so it is escaped exactly once
    // here: "&" in an address becomes "&amp;".
    if (escape == Escape::Crudo) t += valor;
    else foreign_html::escapar(valor, escape == Escape::Atributo, t);
    i = fin + 1;
  }
  t.append(plantilla.substr(i));
  return t;
}

// Runs both steps at once, for HTML whose crawl is already over; the result is the same as filling
// a template kept from earlier.
std::string en_texto(std::string_view html, const foreign_url::Url& base, const Absorber& absorber,
                     std::set<std::string>& faltantes) {
  const NodoPtr doc = pelmo_espejo::dom::parsear(html);
  return completar(plantilla(*doc), base, absorber, faltantes);
}

}  // namespace reescribir_html

}  // namespace pelmo_absorber
