/*
 * Builds and edits a tree of nodes in which a parent owns its children through hijos_ and a child
 * finds its parent through the weak padre_, so a parent that dies leaves its held children
 * detached but usable. Every node comes from nuevo(), whose shared ownership weak_from_this() and
 * shared_from_this() rely on. Moves go through insertar_antes(), which detaches a node before
 * placing it and so keeps it in one list of children at a time.
 */
#include "foreign_html/arbol.hpp"

#include <algorithm>

namespace foreign_html {

namespace {
// The local struct gives make_shared a public constructor to call, which a protected one in Nodo
// would not.
NodoPtr nuevo(Tipo tipo) {
  struct Accesible : Nodo {
    explicit Accesible(Tipo t) : Nodo(t) {}
  };
  return std::make_shared<Accesible>(tipo);
}
}  // namespace

NodoPtr Nodo::documento() { return nuevo(Tipo::Documento); }
NodoPtr Nodo::fragmento() { return nuevo(Tipo::Fragmento); }

NodoPtr Nodo::elemento(std::string nombre, Espacio espacio) {
  NodoPtr n = nuevo(Tipo::Elemento);
  n->nombre = std::move(nombre);
  n->espacio = espacio;
  // Comes after the name is set, since the test depends on it.
  if (n->es_elemento("template")) n->contenido = fragmento();
  return n;
}

NodoPtr Nodo::texto(std::string datos) {
  NodoPtr n = nuevo(Tipo::Texto);
  n->datos = std::move(datos);
  return n;
}

NodoPtr Nodo::comentario(std::string datos) {
  NodoPtr n = nuevo(Tipo::Comentario);
  n->datos = std::move(datos);
  return n;
}

NodoPtr Nodo::doctype(std::string nombre) {
  NodoPtr n = nuevo(Tipo::Doctype);
  n->nombre = std::move(nombre);
  return n;
}

const std::string* Nodo::atributo(std::string_view n) const {
  // Attributes with a namespace are passed over, so xlink:href does not answer to "href". The
  // pointer goes into the vector and is good only until attributes are added or removed.
  for (const Atributo& a : atributos)
    if (a.espacio == EspacioAtributo::Ninguno && a.nombre == n) return &a.valor;
  return nullptr;
}

void Nodo::poner_atributo(std::string_view n, std::string valor) {
  for (Atributo& a : atributos)
    if (a.espacio == EspacioAtributo::Ninguno && a.nombre == n) {
      a.valor = std::move(valor);
      return;
    }
  atributos.push_back({EspacioAtributo::Ninguno, std::string(n), std::move(valor)});
}

void Nodo::quitar_atributo(std::string_view n) {
  std::erase_if(atributos, [&](const Atributo& a) { return a.espacio == EspacioAtributo::Ninguno && a.nombre == n; });
}

void Nodo::agregar(const NodoPtr& hijo) { insertar_antes(hijo, nullptr); }

void Nodo::insertar_antes(const NodoPtr& hijo, const Nodo* referencia) {
  NodoPtr retenido = hijo;  // quitar() may drop the last other owner
  retenido->quitar();
  // Appending is what parsing does for every node: no search, or wide nodes cost quadratic time.
  auto donde = referencia ? std::find_if(hijos_.begin(), hijos_.end(), [&](const NodoPtr& h) { return h.get() == referencia; })
                          : hijos_.end();
  // The position is looked up after quitar(), whose erase could invalidate it when both nodes
  // share a parent. A reference that is not a child here yields end(), which appends.
  hijos_.insert(donde, retenido);
  retenido->padre_ = weak_from_this();
}

void Nodo::quitar() {
  NodoPtr p = padre_.lock();
  if (!p) return;
  // This may drop the last owner of the node while padre_ is still to be reset, so callers must
  // hold one.
  std::erase_if(p->hijos_, [&](const NodoPtr& h) { return h.get() == this; });
  padre_.reset();
}

void Nodo::desenvolver() {
  NodoPtr p = padre_.lock();
  if (!p) return;
  NodoPtr yo = shared_from_this();
  // A copy, because insertar_antes() takes each child out of hijos_ during the loop. Inserting
  // each before this node keeps their order.
  const std::vector<NodoPtr> movidos = hijos_;
  for (const NodoPtr& h : movidos) p->insertar_antes(h, this);
  quitar();
}

NodoPtr clonar(const Nodo& nodo) {
  // Uses nuevo() rather than elemento(), so a template's contents come from the copy below and not
  // from a fresh fragment.
  NodoPtr c = nuevo(nodo.tipo);
  c->espacio = nodo.espacio;
  c->nombre = nodo.nombre;
  c->datos = nodo.datos;
  c->publico = nodo.publico;
  c->sistema = nodo.sistema;
  c->atributos = nodo.atributos;
  if (nodo.contenido) c->contenido = clonar(*nodo.contenido);
  for (const NodoPtr& h : nodo.hijos()) c->agregar(clonar(*h));
  return c;
}

}  // namespace foreign_html
