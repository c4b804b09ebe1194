// The tree operations over foreign-html's tree, with the mirror's own name rules: lookups by
// local name in any namespace, attributes matched by local name whatever their prefix.
#include "pelmo_espejo/dom.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace pelmo_espejo::dom {

// A leading byte order mark is dropped before the repair, so it does not reach the tree as a
// character of the page.
NodoPtr parsear(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return foreign_html::analizar_con_scripts(base::utf8_reparado(bytes));
}

// Writes what is under the node, not the node itself. Scripts count as on here as they do in
// parsear, because HTML treats the contents of `noscript` as raw text in that mode and both
// directions have to agree.
std::string serializar(const Nodo& documento) {
  return foreign_html::serializar_hijos(documento, foreign_html::Scripts::Encendidos);
}

// Iterative, since a page may be as deep as its parser allows. Template contents are no
// children, as in the DOM.
NodoPtr buscar(const NodoPtr& nodo, std::string_view nombre) {
  // The starting node is on the stack too, so it can itself be the match.
  std::vector<NodoPtr> pila{nodo};
  while (!pila.empty()) {
    NodoPtr n = std::move(pila.back());
    pila.pop_back();
    if (n->tipo == foreign_html::Tipo::Elemento && n->nombre == nombre) return n;
    // Pushed last to first so they are popped first to last: the result is the first match in
    // document order.
    for (auto it = n->hijos().rbegin(); it != n->hijos().rend(); ++it) pila.push_back(*it);
  }
  return nullptr;
}

// Leaving scripts out gives an element the same position here whether or not quitar_scripts has
// run over the tree.
std::vector<NodoPtr> hijos_visibles(const Nodo& nodo) {
  std::vector<NodoPtr> v;
  for (const NodoPtr& h : nodo.hijos())
    if (h->tipo == foreign_html::Tipo::Elemento && h->nombre != "script") v.push_back(h);
  return v;
}

// An attribute that is present but empty gives an empty string, while an absent one gives nothing.
std::optional<std::string> atributo(const Nodo& nodo, std::string_view nombre) {
  if (nodo.tipo != foreign_html::Tipo::Elemento) return std::nullopt;
  for (const Atributo& a : nodo.atributos)
    if (a.nombre == nombre) return a.valor;
  return std::nullopt;
}

void poner_atributo(Nodo& e, std::string_view nombre, std::optional<std::string> valor) {
  if (e.tipo != foreign_html::Tipo::Elemento) return;
  // All attributes of that local name go, so setting `href` on an element with both `href` and
  // `xlink:href` leaves one plain `href`, at the end of the list. With no value this step alone is
  // the removal.
  std::erase_if(e.atributos, [&](const Atributo& a) { return a.nombre == nombre; });
  if (valor) e.atributos.push_back({foreign_html::EspacioAtributo::Ninguno, std::string(nombre), std::move(*valor)});
}

NodoPtr elemento(std::string nombre, const std::vector<std::pair<std::string, std::string>>& atributos) {
  NodoPtr e = Nodo::elemento(std::move(nombre));
  for (const auto& [n, v] : atributos) e->atributos.push_back({foreign_html::EspacioAtributo::Ninguno, n, v});
  return e;
}

NodoPtr texto(std::string datos) { return Nodo::texto(std::move(datos)); }

void adoptar(Nodo& padre, const NodoPtr& hijo, bool primero) {
  // Null when the child goes last or the parent has no children yet; otherwise the child is put
  // before the current first one.
  const Nodo* antes = primero && !padre.hijos().empty() ? padre.hijos().front().get() : nullptr;
  padre.insertar_antes(hijo, antes);
}

NodoPtr clonar(const Nodo& nodo) { return foreign_html::clonar(nodo); }

void quitar_scripts(Nodo& nodo) {
  // A copy, since quitar takes nodes out of the list being walked.
  const std::vector<NodoPtr> hijos = nodo.hijos();
  for (const NodoPtr& h : hijos) {
    if (h->tipo != foreign_html::Tipo::Elemento) continue;
    if (h->nombre == "script")
      h->quitar();
    else
      quitar_scripts(h->contenido ? *h->contenido : *h);
  }
}

}  // namespace pelmo_espejo::dom
