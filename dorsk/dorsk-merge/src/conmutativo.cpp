/*
 * Merges the top-level items of three file versions by matching them instead of comparing
 * positions. Attributes are first grouped with the item they precede, then each side is paired
 * with the base, and the output is built by walking the base in order, with each side's new items
 * placed after the base item they followed. Paired items go back through `fusionar`; a deletion
 * against a change, or two different new items with one key, becomes a conflict. Borrowing
 * separators comes last, since it depends on the final neighbours.
 */
#include <algorithm>
#include <bit>
#include <deque>

#include "dorsk_merge/nodos.hpp"
#include "posiciones.hpp"
#include "referencias.hpp"

namespace dorsk_merge {

namespace {

using dorsk_core::ast::Origen;
namespace pos = posiciones;

constexpr std::uint64_t kFnvPrimo = 0x100000001b3ull;
constexpr std::string_view kGrupo = "dorsk:atributos+item";

// `atributos` must not be empty. Both arguments are taken by value because the first attribute may
// lose its leading trivia to the group.
Nodo grupo(std::vector<Nodo> atributos, Nodo item) {
  Nodo g;
  g.kind = kGrupo;
  g.origen = Origen::sintetico();
  const Nodo& primero = atributos.front();
  // The group gets a span only if its first attribute and its item are unmodified and lie in the
  // same source, since one start and one end must describe one stretch of text. Otherwise it stays
  // synthetic.
  if (pos::tiene(primero) && pos::tiene(item) && primero.fuente == item.fuente && !primero.modificado &&
      !item.modificado) {
    g.origen = primero.origen;
    g.inicio_trivia = primero.inicio_trivia;
    g.inicio = primero.inicio;
    // The item is the last child and keeps its own tail, so the group's tail is empty.
    g.inicio_cola = g.fin = item.fin;
    g.fuente = primero.fuente;
    g.huella_trivia = primero.huella_trivia;
    // The group prints the comments before its first attribute; the attribute no longer does.
    atributos.front().inicio_trivia = atributos.front().inicio;
    atributos.front().origen = Origen::propio();
  }
  g.hijos = std::move(atributos);
  g.hijos.push_back(std::move(item));
  std::uint64_t h = 0;
  // The rotation makes the fingerprint depend on order: the same comments on swapped children give
  // a different value.
  for (const Nodo& c : g.hijos) h = (huella_comentarios(c) ^ std::rotl(h, 5)) * kFnvPrimo;
  g.huella_comentarios = h;
  return g;
}

// Leading trivia that is empty: no override and nothing between its start and the node.
bool sin_separacion(const Nodo& n) { return n.origen.tag == Origen::Propio && n.inicio_trivia == n.inicio; }
bool con_separacion(const Nodo& n) { return !pos::tiene(n) || n.origen.tag == Origen::TriviaPrestada || n.inicio_trivia < n.inicio; }

// A new item that would follow the previous one with no separator borrows the separator of its
// counterpart in one of the versions, or that of a version's second item.
void prestar_separacion(std::vector<Nodo>& salida, const std::array<const Refs*, 3>& versiones) {
  std::array<std::vector<std::optional<std::string>>, 3> claves;
  for (std::size_t v = 0; v < 3; ++v)
    for (const Nodo* n : *versiones[v]) claves[v].push_back(clave_firma(*n));
  // Item 0 has no predecessor to be separated from, so the loop starts at 1.
  for (std::size_t i = 1; i < salida.size(); ++i) {
    Nodo& item = salida[i];
    if (!sin_separacion(item)) continue;
    const std::optional<std::string> clave = clave_firma(item);
    const Nodo* fuente = nullptr;
    // Base, left and right are tried in that order. If both sides add a first item with nothing
    // before it, the right's lands at index 1; its own counterpart has no separator to lend, so
    // the next loop turns to a version's second item.
    for (std::size_t v = 0; v < 3 && !fuente; ++v) {
      const Refs& lista = *versiones[v];
      for (std::size_t j = 0; j < lista.size(); ++j) {
        if ((*lista[j] == item || (clave && claves[v][j] == clave)) && con_separacion(*lista[j])) {
          fuente = lista[j];
          break;
        }
      }
    }
    for (std::size_t v = 0; v < 3 && !fuente; ++v) {
      const Refs& lista = *versiones[v];
      if (lista.size() >= 2 && con_separacion(*lista[1])) fuente = lista[1];
    }
    if (fuente && pos::tiene(*fuente)) item.origen = Origen::prestada(pos::trivia(*fuente));
  }
}

// A grouped child list: the children themselves, or the groups made of them (kept here).
struct Agrupados {
  // `lista` points into this container, and a deque keeps its elements in place as it grows at the
  // end, which a vector would not.
  std::deque<Nodo> grupos;
  Refs lista;

  // `lista` also points into `hijos`, which must outlive this object. `sueltos` shadows
  // `atributos` with the original nodes, so attributes with no item after them are listed as
  // themselves and not as copies.
  explicit Agrupados(Hijos hijos) {
    std::vector<Nodo> atributos;
    std::vector<const Nodo*> sueltos;
    for (const Nodo& n : hijos) {
      if (n.kind == "attribute_item") {
        atributos.push_back(n);
        sueltos.push_back(&n);
      } else if (atributos.empty()) {
        lista.push_back(&n);
      } else {
        lista.push_back(&grupos.emplace_back(grupo(std::move(atributos), n)));
        atributos.clear();
        sueltos.clear();
      }
    }
    lista.insert(lista.end(), sueltos.begin(), sueltos.end());
  }
  // A copied `lista` would still point into the other object's `grupos`.
  Agrupados(const Agrupados&) = delete;
  Agrupados& operator=(const Agrupados&) = delete;
};

}  // namespace

std::vector<Nodo> agrupar_atributos(Hijos hijos) {
  const Agrupados a(hijos);
  std::vector<Nodo> r;
  r.reserve(a.lista.size());
  for (const Nodo* n : a.lista) r.push_back(*n);
  return r;
}

Nodo fusionar_hijos_conmutativo(const Nodo& base, const Nodo& izq, const Nodo& der, Ruta& rb, Ruta& rf,
                                Registro& reg) {
  if (identicos(izq.hijos, der.hijos)) return izq;
  if (identicos(base.hijos, izq.hijos)) return der;
  if (identicos(base.hijos, der.hijos)) return izq;

  const Agrupados gb(base.hijos), gl(izq.hijos), gr(der.hijos);
  const Refs &B = gb.lista, &L = gl.lista, &R = gr.lista;
  const Conmutativo ci = emparejar_conmutativo(B, L), cd = emparejar_conmutativo(B, R);

  // Each side item's anchor: the base partner of the nearest paired item before it.
  const auto anclas = [&](const Conmutativo& c, std::size_t m) {
    std::vector<std::optional<std::size_t>> base_de(m), ancla(m);
    for (std::size_t b = 0; b < B.size(); ++b)
      if (c.mapa[b]) base_de[*c.mapa[b]] = b;
    std::optional<std::size_t> actual;
    for (std::size_t j = 0; j < m; ++j) {
      // The anchor is stored before `actual` moves on, so an item never anchors to itself. With
      // base [a, b] and side [a, x, b], x gets anchor 0 and is written after a.
      ancla[j] = actual;
      if (base_de[j]) actual = base_de[j];
    }
    return ancla;
  };
  const auto ancla_i = anclas(ci, L.size()), ancla_d = anclas(cd, R.size());

  std::vector<std::size_t> nuevos_i, nuevos_d;
  for (std::size_t j = 0; j < L.size(); ++j)
    if (!ci.usados[j]) nuevos_i.push_back(j);
  std::vector<std::pair<std::size_t, std::size_t>> misma_clave;  // (left item, right item)
  for (std::size_t j = 0; j < R.size(); ++j) {
    if (cd.usados[j]) continue;
    // An item that both sides added is written once, from the left.
    if (std::any_of(nuevos_i.begin(), nuevos_i.end(), [&](std::size_t i) { return *L[i] == *R[j]; })) continue;
    if (const auto clave = clave_firma(*R[j])) {
      const auto otro =
          std::find_if(nuevos_i.begin(), nuevos_i.end(), [&](std::size_t i) { return clave_firma(*L[i]) == clave; });
      if (otro != nuevos_i.end()) {
        // Same key but different content: the right's item is not written, only reported in the
        // conflict at the end.
        misma_clave.emplace_back(*otro, j);
        continue;
      }
    }
    nuevos_d.push_back(j);
  }

  std::vector<Nodo> salida;
  std::vector<std::optional<std::size_t>> lugar_de_izq(L.size());
  bool emitio = false, ultimo_derecho = false;
  // Under a shared anchor the left's items precede the right's: if left adds x and right adds y
  // after a, the result is a, x, y. `emitio` speaks only of the latest call.
  const auto emitir = [&](std::optional<std::size_t> ancla) {
    emitio = false;
    for (std::size_t j : nuevos_i) {
      if (ancla_i[j] != ancla) continue;
      lugar_de_izq[j] = salida.size();
      salida.push_back(*L[j]);
      emitio = true;
      ultimo_derecho = false;
    }
    for (std::size_t j : nuevos_d) {
      if (ancla_d[j] != ancla) continue;
      salida.push_back(*R[j]);
      emitio = true;
      ultimo_derecho = true;
    }
  };

  emitir(std::nullopt);
  for (std::size_t b = 0; b < B.size(); ++b) {
    const auto l = ci.mapa[b], r = cd.mapa[b];
    if (l && r) {
      rb.push_back(b);
      // `salida.size()` is the index the merged node will get, so it has to be read before the
      // push. Both paths count grouped items, not raw attributes.
      rf.push_back(salida.size());
      Nodo m = fusionar(*B[b], *L[*l], *R[*r], rb, rf, reg);
      rb.pop_back();
      rf.pop_back();
      // The item now follows a new one, so it takes the separator from the side that wrote that
      // neighbour.
      if (emitio) separar_como(m, ultimo_derecho ? R[*r] : L[*l]);
      salida.push_back(std::move(m));
    } else if (l || r) {
      const Nodo& queda = l ? *L[*l] : *R[*r];
      // An unchanged survivor lets the other side's deletion stand and is not written. A changed
      // one is kept, and the conflict's empty list marks the side that deleted it. An item both
      // sides deleted reaches neither branch.
      if (queda != *B[b]) {
        Conflicto c;
        c.ruta_base = rb;
        c.ruta_base.push_back(b);
        c.base = {*B[b]};
        (l ? c.izquierda : c.derecha) = {queda};
        c.ruta_fusion = rf;
        c.ruta_fusion.push_back(salida.size());
        reg.conflictos.push_back(std::move(c));
        salida.push_back(queda);
      }
    }
    // Runs even when the base item was dropped, so what one side added after an item the other
    // deleted is still written.
    emitir(b);
  }
  // Needs the loop above to have finished, because `lugar_de_izq` is filled as the left's items
  // are written.
  for (const auto& [i, j] : misma_clave) {
    Conflicto c;
    c.ruta_base = rb;
    c.izquierda = {*L[i]};
    c.derecha = {*R[j]};
    c.ruta_fusion = rf;
    c.ruta_fusion.push_back(lugar_de_izq[i].value_or(0));
    reg.conflictos.push_back(std::move(c));
  }
  prestar_separacion(salida, {&B, &L, &R});

  Nodo raiz = cascaron(base);
  raiz.hijos = std::move(salida);
  raiz.modificado = true;
  return raiz;
}

}  // namespace dorsk_merge
