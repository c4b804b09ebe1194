// The tree rules of the shell: what a node is, what of the head belongs to the home page
// alone, and the pruning of scripts and of menu items that link to replaced pages.
#include <utility>
#include <vector>

#include "base/espacios.hpp"
#include "pelmo_absorber/contenido/cascara.hpp"
#include "texto.hpp"

namespace pelmo_absorber::contenido::cascara {

namespace {

// WordPress announces its REST root with this relation.
constexpr std::string_view kRelacionRest = "https://api.w.org/";

// Tells whether one of the words in `valor`, split at white space, equals one of `fichas`. Only
// `valor` is lowered, so `fichas` must be in lower case already. For "Shortlink nofollow" the
// first word compared is "shortlink"; a longer word that merely contains it does not match.
bool alguna_ficha(std::string_view valor, std::initializer_list<std::string_view> fichas) {
  const std::string bajo = minusculas_ascii(valor);
  for (std::string_view resto = bajo;;) {
    resto.remove_prefix(base::espacios_al_inicio(resto));
    if (resto.empty()) return false;
    std::size_t fin = 0;
    // Advances by whole characters, so that white space is not looked for in the middle of a
    // multibyte one.
    while (fin < resto.size() && base::espacios_al_inicio(resto.substr(fin)) == 0)
      fin += base::leer_escalar(resto.substr(fin)).largo;
    for (std::string_view f : fichas)
      if (resto.substr(0, fin) == f) return true;
    resto.remove_prefix(fin);
  }
}

// A node that is no element has no name, and an empty optional equals no text, so the answer is
// false.
bool es(const Nodo& n, std::string_view local) { return nombre(n) == local; }

}  // namespace

std::optional<std::string> nombre(const Nodo& nodo) {
  if (nodo.tipo != foreign_html::Tipo::Elemento) return std::nullopt;
  return nodo.nombre;
}

NodoPtr buscar(const NodoPtr& nodo, std::string_view local) { return pelmo_espejo::dom::buscar(nodo, local); }

std::optional<std::string> atr(const Nodo& nodo, std::string_view local) {
  return pelmo_espejo::dom::atributo(nodo, local);
}

// Joins the text of direct children; text inside nested elements is left out.
std::string texto(const Nodo& nodo) {
  std::string r;
  for (const NodoPtr& h : nodo.hijos())
    if (h->tipo == foreign_html::Tipo::Texto) r += h->datos;
  return r;
}

NodoPtr comentario(std::string t) { return Nodo::comentario(std::move(t)); }

// Keeps external modules, import maps and the JSON data of WordPress script modules. Inline
// modules, and scripts with no type or another one, do not stay.
bool script_queda(const Nodo& script) {
  const std::string tipo = minusculas_ascii(atr(script, "type").value_or(""));
  if (tipo == "module") return atr(script, "src").has_value();
  if (tipo == "importmap") return true;
  if (tipo == "application/json") {
    const std::string id = atr(script, "id").value_or("");
    return id.size() > 20 && id.starts_with("wp-script-module-data");
  }
  return false;
}

bool de_la_portada(const Nodo& hijo) {
  if (es(hijo, "title")) return true;
  if (es(hijo, "meta")) {
    // `name` wins over `property` when both are present. A meta with neither, such as the charset,
    // is not the home page's own.
    auto v = atr(hijo, "name");
    if (!v) v = atr(hijo, "property");
    if (!v) return false;
    const std::string n = minusculas_ascii(*v);
    return n == "description" || n.starts_with("og:") || n.starts_with("twitter:") || n.starts_with("article:");
  }
  if (es(hijo, "link"))
    return alguna_ficha(atr(hijo, "rel").value_or(""), {"canonical", "alternate", "shortlink", "edituri", kRelacionRest});
  if (es(hijo, "script")) return !script_queda(hijo);
  return false;
}

// Walks the node itself and all below it with an explicit stack. Links are resolved against `base`
// first, so relative ones match as well; an href that cannot be resolved is passed over.
bool enlaza_a(const Nodo& nodo, const Rutas& rutas, const foreign_url::Url& base) {
  std::vector<const Nodo*> pila{&nodo};
  while (!pila.empty()) {
    const Nodo* n = pila.back();
    pila.pop_back();
    if (es(*n, "a"))
      if (const auto href = atr(*n, "href"))
        if (const auto u = base.unir(*href); u && rutas.contains(u->ruta())) return true;
    for (auto it = n->hijos().rbegin(); it != n->hijos().rend(); ++it) pila.push_back(it->get());
  }
  return false;
}

// Removes descendants, never `nodo` itself. A list item goes whole, submenus included, as soon as
// one link inside it leads to a path in `rutas`; scripts are touched only if `scripts` is set.
void podar(Nodo& nodo, bool scripts, const Rutas& rutas, const foreign_url::Url& base) {
  // Iterative: a hostile page may nest deeper than the stack would.
  std::vector<Nodo*> pila{&nodo};
  while (!pila.empty()) {
    Nodo* n = pila.back();
    pila.pop_back();
    std::vector<NodoPtr> quedan;
    for (const NodoPtr& h : n->hijos()) {
      const bool va = (scripts && es(*h, "script") && !script_queda(*h)) || (es(*h, "li") && enlaza_a(*h, rutas, base));
      if (!va) quedan.push_back(h);
    }
    if (quedan.size() != n->hijos().size()) {
      // A copy, because quitar takes nodes out of the list being walked.
      const std::vector<NodoPtr> todos = n->hijos();
      for (const NodoPtr& h : todos)
        if (std::find(quedan.begin(), quedan.end(), h) == quedan.end()) h->quitar();
    }
    // Only the children that stay are visited. The raw pointers hold because the tree still owns
    // those nodes.
    for (auto it = quedan.rbegin(); it != quedan.rend(); ++it) pila.push_back(it->get());
  }
}

}  // namespace pelmo_absorber::contenido::cascara
