// The addresses in a page: lazy images uncovered, relative URLs made absolute for a page that
// moves, and the references the lint follows.
#include <algorithm>
#include <functional>

#include "base/espacios.hpp"
#include "pelmo_espejo/dom.hpp"
#include "texto.hpp"

namespace pelmo_espejo::dom {

namespace {

constexpr std::string_view CLASES_PEREZOSAS[] = {"lazyload", "wd-animated", "elementor-invisible"};
constexpr std::string_view CON_URL[] = {"src",      "href",     "action",     "poster",          "data-bg",
                                        "data-src", "data-href", "data-thumb", "data-lazy-src", "data-background",
                                        "data-large_image"};
constexpr std::string_view CON_LISTA[] = {"srcset", "data-srcset", "data-lazy-srcset"};

// The node and its descendants in document order; template contents too when asked.
void cada_nodo(Nodo& nodo, const std::function<void(Nodo&)>& f, bool plantillas) {
  // The node is handled before its children are listed, so the walk sees what `f` left there. The
  // list is copied so that changes made further down do not disturb the loop.
  f(nodo);
  if (plantillas && nodo.contenido) cada_nodo(*nodo.contenido, f, plantillas);
  const std::vector<NodoPtr> hijos = nodo.hijos();
  for (const NodoPtr& h : hijos) cada_nodo(*h, f, plantillas);
}

// Gives at least one piece and keeps the empty ones: "a,,b" makes "a", "" and "b". The pieces are
// views into `s`, which must outlive them.
std::vector<std::string_view> partir(std::string_view s, char sep) {
  std::vector<std::string_view> v;
  for (;;) {
    const std::size_t i = s.find(sep);
    v.push_back(s.substr(0, i));
    if (i == std::string_view::npos) return v;
    s.remove_prefix(i + 1);
  }
}

std::string absoluta_o_igual(std::string_view base, std::string_view url) {
  return absoluta(base, url).value_or(std::string(url));
}

// Rewrites the address inside each "url(...)" and copies the other text as it is. With base
// "/blog/", "url( 'a.png' )" becomes "url('/blog/a.png')": the blanks go, the quotes stay.
std::string absoluta_en_estilo(std::string_view base, std::string_view valor) {
  std::string r;
  for (;;) {
    const std::size_t abre = valor.find("url(");
    if (abre == std::string_view::npos) break;
    r += valor.substr(0, abre + 4);
    valor.remove_prefix(abre + 4);
    const std::size_t cierra = valor.find(')');
    // Without a closing parenthesis the remainder is copied unchanged after the loop.
    if (cierra == std::string_view::npos) break;
    std::string_view dentro = base::recortar_espacios(valor.substr(0, cierra));
    const char comilla = !dentro.empty() && (dentro.front() == '"' || dentro.front() == '\'') ? dentro.front() : 0;
    if (comilla) {
      while (!dentro.empty() && dentro.front() == comilla) dentro.remove_prefix(1);
      while (!dentro.empty() && dentro.back() == comilla) dentro.remove_suffix(1);
    }
    const std::string url = absoluta_o_igual(base, dentro);
    if (comilla) r += comilla;
    r += url;
    if (comilla) r += comilla;
    // The ")" itself stays in `valor` and is copied with the next stretch.
    valor.remove_prefix(cierra);
  }
  return r += valor;
}

}  // namespace

void destapar(Nodo& raiz) {
  cada_nodo(
      raiz,
      [](Nodo& n) {
        if (const auto clase = atributo(n, "class")) {
          std::string quedan;
          bool quitada = false;
          std::string_view resto = *clase;
          while (!resto.empty()) {
            const std::size_t i = std::find_if_not(resto.begin(), resto.end(), es_blanco_ascii) - resto.begin();
            resto.remove_prefix(i);
            const std::size_t f = std::find_if(resto.begin(), resto.end(), es_blanco_ascii) - resto.begin();
            const std::string_view c = resto.substr(0, f);
            resto.remove_prefix(f);
            if (c.empty()) continue;
            if (en(CLASES_PEREZOSAS, c)) quitada = true;
            else (quedan += quedan.empty() ? "" : " ") += c;
          }
          // Written only when a class was dropped, so other class attributes keep their exact
          // spacing. An element with nothing but "lazyload" ends with an empty class.
          if (quitada) poner_atributo(n, "class", std::move(quedan));
        }
        if (n.tipo != foreign_html::Tipo::Elemento || n.nombre != "img") return;
        if (const auto src = atributo(n, "data-src")) {
          const auto actual = atributo(n, "src");
          // A real `src` is kept; only a missing one or an inline "data:" placeholder gives way.
          // The `srcset` below is replaced whenever `data-srcset` exists.
          if (!actual || actual->starts_with("data:")) poner_atributo(n, "src", *src);
        }
        if (const auto srcset = atributo(n, "data-srcset")) poner_atributo(n, "srcset", *srcset);
      },
      false);
}

// None means that the address should stay as written: empty, a fragment, already starting at the
// root (or "//host"), a "{" placeholder, or carrying a scheme. `base` is taken as a folder, its
// last piece included: from "/blog/post", "../img/a.png?v=2" gives "/blog/img/a.png?v=2".
std::optional<std::string> absoluta(std::string_view base, std::string_view url) {
  url = base::recortar_espacios(url);
  if (url.empty() || url.front() == '#' || url.front() == '/' || url.front() == '{') return std::nullopt;
  // Cuts at whichever of "?" and "#" comes first; `npos` is the largest value, so an absent one
  // never wins.
  const std::size_t corte = std::min(url.find('?'), url.find('#'));
  const std::string_view camino = url.substr(0, corte);
  const std::string_view resto = corte == std::string_view::npos ? std::string_view() : url.substr(corte);
  // A colon before the first "/" marks a scheme, as in "mailto:x"; in "a/b:c" it is part of the
  // path.
  if (camino.substr(0, camino.find('/')).find(':') != std::string_view::npos) return std::nullopt;

  std::vector<std::string_view> pila;
  for (std::string_view p : partir(base, '/'))
    if (!p.empty()) pila.push_back(p);
  const std::vector<std::string_view> piezas = partir(camino, '/');
  for (std::size_t i = 0; i < piezas.size(); ++i) {
    const std::string_view p = piezas[i];
    if (p.empty()) {
      // A last empty piece is pushed so that "b/" keeps its final slash, while inner ones vanish:
      // "a//b" reads as "a/b".
      if (i + 1 == piezas.size()) pila.push_back(p);
    } else if (p == "..") {
      // Going above the root stays at the root.
      if (!pila.empty()) pila.pop_back();
    } else if (p != ".") {
      pila.push_back(p);
    }
  }
  std::string r = "/";
  for (std::size_t i = 0; i < pila.size(); ++i) (r += i ? "/" : "") += pila[i];
  // A path ending in ".." names a folder, so it gets a final slash: ".." from "/blog/post" gives
  // "/blog/".
  if ((camino.empty() || camino.ends_with("/") || camino.ends_with("/.") || camino.ends_with("..")) && !r.ends_with("/"))
    r += '/';
  return r += resto;
}

std::string absoluta_en_lista(std::string_view base, std::string_view valor) {
  std::string r;
  bool primero = true;
  for (std::string_view c : partir(valor, ',')) {
    c = recortar_ascii(c);
    const std::size_t blanco = std::find_if(c.begin(), c.end(), es_blanco_ascii) - c.begin();
    std::string candidato = absoluta_o_igual(base, c.substr(0, blanco));
    if (const std::string_view d = recortar_ascii(c.substr(blanco)); !d.empty()) (candidato += ' ') += d;
    (r += primero ? "" : ", ") += candidato;
    primero = false;
  }
  return r;
}

// Template contents are included here, unlike in `destapar`, so markup inserted later by a script
// also carries absolute addresses.
void absolutizar(Nodo& raiz, std::string_view base) {
  cada_nodo(
      raiz,
      [base](Nodo& n) {
        for (Atributo& a : n.atributos) {
          if (en(CON_URL, a.nombre)) {
            if (auto u = absoluta(base, a.valor)) a.valor = std::move(*u);
          } else if (en(CON_LISTA, a.nombre)) {
            a.valor = absoluta_en_lista(base, a.valor);
          } else if (a.nombre == "style" && a.valor.find("url(") != std::string::npos) {
            a.valor = absoluta_en_estilo(base, a.valor);
          }
        }
      },
      true);
}

std::string copiar_a(std::string_view bytes, std::string_view base, std::optional<std::string_view> titulo) {
  NodoPtr doc = parsear(bytes);
  const NodoPtr etiqueta_base = buscar(doc, "base");
  // A page with its own `base href` resolves relative addresses against that, so they are left
  // alone.
  if (!etiqueta_base || !atributo(*etiqueta_base, "href")) absolutizar(*doc, base);
  // A blank title counts as none, and the page keeps the one it has.
  const std::string_view nuevo = titulo ? base::recortar_espacios(*titulo) : std::string_view();
  if (!nuevo.empty()) {
    if (NodoPtr t = buscar(doc, "title")) {
      while (!t->hijos().empty()) {
        const NodoPtr h = t->hijos().front();
        h->quitar();
      }
      adoptar(*t, texto(std::string(nuevo)));
    } else if (NodoPtr head = buscar(doc, "head")) {
      NodoPtr t2 = elemento("title");
      adoptar(*t2, texto(std::string(nuevo)));
      adoptar(*head, t2);
    }
  }
  return dom::serializar(*doc);
}

namespace referencias {

// Collects the addresses in document order, exactly as written and with repeats. Only child lists
// are followed, so template contents are not visited.
void ir(const Nodo& nodo, std::vector<std::string>& lista) {
  if (nodo.tipo == foreign_html::Tipo::Elemento)
    for (const Atributo& a : nodo.atributos) {
      if (a.nombre == "src" || a.nombre == "poster" || a.nombre == "href") {
        lista.push_back(a.valor);
      } else if (a.nombre == "srcset") {
        candidatos(a.valor, lista);
      }
    }
  for (const NodoPtr& h : nodo.hijos()) ir(*h, lista);
}

void candidatos(std::string_view srcset, std::vector<std::string>& lista) {
  for (std::string_view c : partir(srcset, ',')) {
    c = recortar_ascii(c);
    const std::size_t blanco = std::find_if(c.begin(), c.end(), es_blanco_ascii) - c.begin();
    // An empty candidate, as between two commas, has length 0 here and is skipped.
    if (blanco) lista.emplace_back(c.substr(0, blanco));
  }
}

}  // namespace referencias

}  // namespace pelmo_espejo::dom
