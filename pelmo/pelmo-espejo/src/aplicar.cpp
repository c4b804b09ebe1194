// Replaying the editor's changes: every path is read against the tree as the earlier changes
// left it, so the server's tree passes through the browser's states.
#include <algorithm>

#include "pelmo_espejo/cambios.hpp"
#include "pelmo_espejo/dom.hpp"
#include "texto.hpp"

namespace pelmo_espejo::dom {

namespace {

using pelmo_core::Mensaje;
using Paso = base::Resultado<void, Mensaje>;

// Checked on both sides of a retag: the element's present name and the requested one must both be
// here.
constexpr std::string_view CONVERTIBLES[] = {"p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "blockquote"};

bool convertible(std::string_view t) { return en(CONVERTIBLES, t); }

std::string escrito(const std::vector<std::size_t>& path) {
  std::string r = "[";
  for (std::size_t i = 0; i < path.size(); ++i) (r += i ? ", " : "") += std::to_string(path[i]);
  return r += "]";
}

// Each index counts among the visible children of the node reached so far, not among all its
// children. An empty path yields the body itself; [1, 0] is the first visible child of the body's
// second visible child.
base::Resultado<NodoPtr, Mensaje> resolver_camino(const NodoPtr& body, const std::vector<std::size_t>& path) {
  NodoPtr actual = body;
  for (std::size_t i : path) {
    const std::vector<NodoPtr> visibles = hijos_visibles(*actual);
    if (i >= visibles.size()) return base::fallo(Mensaje("pelmo-esp-bad-path", {{"path", escrito(path)}}));
    actual = visibles[i];
  }
  return actual;
}

// The position of `nodo` in its parent's full child list (text and scripts included).
bool en_la_lista(const Nodo& padre, const Nodo* nodo) {
  return std::any_of(padre.hijos().begin(), padre.hijos().end(), [&](const NodoPtr& h) { return h.get() == nodo; });
}

// Positions are worked out among the visible siblings, while the edits are made in the full child
// list, so a move steps over whatever invisible nodes lie between two visible ones.
Paso operar(const NodoPtr& blanco, const std::string& op) {
  const NodoPtr padre = blanco->padre();
  if (!padre) return base::fallo(Mensaje("pelmo-esp-no-parent"));
  const std::vector<NodoPtr> visibles = hijos_visibles(*padre);
  const auto it = std::find(visibles.begin(), visibles.end(), blanco);
  if (it == visibles.end()) return base::fallo(Mensaje("pelmo-esp-not-among-siblings"));
  const std::size_t p = static_cast<std::size_t>(it - visibles.begin());
  // Known operations act on the full child list, where the target must still be.
  const bool conocida = op == "delete" || op == "duplicate" || op == "move_up" || op == "move_down";
  if (!conocida) return base::fallo(Mensaje("pelmo-esp-unknown-op", {{"op", op}}));
  if (!en_la_lista(*padre, blanco.get())) return base::fallo(Mensaje("pelmo-esp-lost"));
  if (op == "delete") {
    blanco->quitar();
  } else if (op == "duplicate") {
    const auto& hijos = padre->hijos();
    const auto donde = std::find(hijos.begin(), hijos.end(), blanco);
    // The copy goes right after the target in the full list, before whatever node follows, even a
    // text node; null stands for "no following node".
    const Nodo* siguiente = donde + 1 == hijos.end() ? nullptr : (donde + 1)->get();
    padre->insertar_antes(dom::clonar(*blanco), siguiente);
  } else if (op == "move_up") {
    if (p == 0) return base::fallo(Mensaje("pelmo-esp-no-sibling"));
    // With visible siblings A, B, C, moving B up puts it directly before A.
    padre->insertar_antes(blanco, visibles[p - 1].get());
  } else {
    if (p + 1 >= visibles.size()) return base::fallo(Mensaje("pelmo-esp-no-sibling"));
    // The target leaves the list before the neighbour is looked up, so the iterator below belongs
    // to the list as it stands at insertion. `visibles` was taken earlier, so p + 1 still names
    // the next sibling: moving A down in A, B, C finds B and inserts before the node after it.
    blanco->quitar();
    const auto& hijos = padre->hijos();
    const auto vecino = std::find(hijos.begin(), hijos.end(), visibles[p + 1]);
    padre->insertar_antes(blanco, vecino + 1 == hijos.end() ? nullptr : (vecino + 1)->get());
  }
  return {};
}

// A retag builds a new element, gives it the old one's attributes and children, and puts it in the
// old one's place. A missing tag counts as "", which is not convertible, so it fails like a
// forbidden name.
Paso cambiar_etiqueta(const NodoPtr& blanco, const std::optional<std::string>& tag) {
  const std::string& de = blanco->nombre;
  const std::string a = tag.value_or("");
  if (!convertible(de) || !convertible(a)) return base::fallo(Mensaje("pelmo-esp-no-retag", {{"from", de}, {"to", a}}));
  NodoPtr nuevo = Nodo::elemento(a);
  nuevo->atributos = blanco->atributos;
  // A copy of the list, because handing the children to the new element may change the original
  // during the loop.
  const std::vector<NodoPtr> hijos = blanco->hijos();
  for (const NodoPtr& h : hijos) nuevo->agregar(h);
  const NodoPtr padre = blanco->padre();
  if (!padre) return base::fallo(Mensaje("pelmo-esp-no-parent"));
  if (!en_la_lista(*padre, blanco.get())) return base::fallo(Mensaje("pelmo-esp-lost"));
  // The old element marks the position, so it is removed only after the new one is in.
  padre->insertar_antes(nuevo, blanco.get());
  blanco->quitar();
  return {};
}

Paso reemplazar_contenido(Nodo& blanco, const std::string& html) {
  // Text the serializer writes raw would turn escaped markup into live markup, and what the
  // sanitizer removes may not gain content either.
  if (!contenido_editable(blanco))
    return base::fallo(Mensaje("pelmo-esp-html-not-allowed", {{"tag", blanco.nombre}}));
  // The markup is parsed inside a complete page so that it is read as body content.
  NodoPtr fragmento = parsear("<!DOCTYPE html><html><head></head><body>" + html + "</body></html>");
  NodoPtr body = buscar(fragmento, "body");
  if (!body) return base::fallo(Mensaje("pelmo-esp-fragment-no-body"));
  // Only the fragment is sanitized, and before its nodes join the page; the rest of the page stays
  // as it was.
  dom::sanear(*body);
  while (!blanco.hijos().empty()) {
    const NodoPtr h = blanco.hijos().front();
    h->quitar();
  }
  const std::vector<NodoPtr> nuevos = body->hijos();
  for (const NodoPtr& h : nuevos) adoptar(blanco, h);
  return {};
}

// Capitals are refused too, so the caller lowers the name first: "data-id" and "xlink:href" pass,
// "@click" and an empty name do not.
bool nombre_valido(std::string_view n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
  });
}

Paso poner_atributos(Nodo& blanco, const Cambio& c) {
  for (const auto& [nombre, valor] : c.attrs) {
    const std::string bajo = minusculas_ascii(nombre);
    // An element the sanitizer removes keeps its attributes as they are: a `base href`
    // would send every relative script of the page elsewhere.
    if (!nombre_valido(bajo) || elemento_quitado(blanco))
      return base::fallo(Mensaje("pelmo-esp-attr-not-allowed", {{"name", nombre}}));
    // A null value skips the check on allowed attributes, so a name that could not be set can
    // still be cleared.
    if (!valor) {
      poner_atributo(blanco, bajo, std::nullopt);
      continue;
    }
    const auto permitido = atributo_permitido({foreign_html::EspacioAtributo::Ninguno, bajo, *valor});
    if (!permitido) return base::fallo(Mensaje("pelmo-esp-attr-not-allowed", {{"name", nombre}}));
    // What is stored is the value the check hands back, not the one received.
    poner_atributo(blanco, bajo, permitido->valor);
  }
  return {};
}

}  // namespace

// All or nothing: the edits are made on a parsed copy, and the first failure returns its error
// without any text, so a half-changed tree never reaches the caller.
base::Resultado<std::string, Mensaje> aplicar(std::string_view pagina, const std::vector<Cambio>& cambios) {
  NodoPtr doc = parsear(pagina);
  const NodoPtr body = buscar(doc, "body");
  if (!body) return base::fallo(Mensaje("pelmo-esp-no-body"));
  for (const Cambio& c : cambios) {
    // Paths follow the changes already made: two deletes at [0] remove what were at first the
    // visible children 0 and 1.
    auto blanco = resolver_camino(body, c.path);
    if (!blanco) return base::fallo(std::move(blanco).error());
    Paso paso;
    // An operation excludes the rest: when `op` is set, the change's `html` and `attrs` are
    // ignored.
    if (c.op) {
      if (c.path.empty()) return base::fallo(Mensaje("pelmo-esp-whole-body"));
      paso = *c.op == "retag" ? cambiar_etiqueta(*blanco, c.tag) : operar(*blanco, *c.op);
    } else {
      // Content goes first, and attributes are set only if it succeeded. A change with neither
      // still needs a path that resolves.
      if (c.html) paso = reemplazar_contenido(**blanco, *c.html);
      if (paso) paso = poner_atributos(**blanco, c);
    }
    if (!paso) return base::fallo(std::move(paso).error());
  }
  return dom::serializar(*doc);
}

}  // namespace pelmo_espejo::dom
