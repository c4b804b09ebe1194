/*
 * Merges three versions of a node into one tree and records what it cannot reconcile. fusionar
 * settles a node outright when one side left it alone or both agree, and otherwise goes into the
 * children, with MergeOrdenado for lists whose order matters. MergeOrdenado calls fusionar again
 * for children that both sides kept, so the two recurse together. They share the registry and two
 * index paths, one into the base and one into the merged tree, which are extended before a descent
 * and shortened after it. Leading trivia is decided apart from the node itself, in cerrar.
 */
#include <algorithm>

#include "dorsk_merge/nodos.hpp"
#include "posiciones.hpp"
#include "referencias.hpp"

namespace dorsk_merge {

namespace {

using dorsk_core::ast::Origen;
namespace pos = posiciones;

// Some child's comment fingerprint differs between the two lists of one length k > 0.
bool comentarios_de_hijos_cambiados(const Nodo& a, const Nodo& b) {
  if (a.hijos.size() != b.hijos.size() || a.hijos.empty()) return false;
  for (std::size_t i = 0; i < a.hijos.size(); ++i)
    if (huella_comentarios(a.hijos[i]) != huella_comentarios(b.hijos[i])) return true;
  return false;
}

void tomar_trivia(Nodo& copia, const Nodo& version) {
  if (!pos::tiene(version) || !pos::tiene(copia)) return;
  copia.origen = Origen::prestada(pos::trivia(version));
  // The fingerprint has to follow the borrowed trivia, since separar_como compares it to learn
  // whose trivia the node carries.
  copia.huella_trivia = version.huella_trivia;
}

struct Agregado {
  bool movido = false;
  std::size_t base = 0;  // Movido: the base child
  const Nodo* nuevo = nullptr;
};
using Agregados = std::vector<std::vector<Agregado>>;

// What a side put after each base child's in-order partner (list b + 1), or before the first
// one (list 0).
Agregados agregados_por_ancla(std::size_t n, Hijos lado, const Mapa& en_orden, const Pares& movidos) {
  // For base A B and side X A Y B, X goes to list 0 and Y to list 1, while list 2 stays empty.
  // `en_orden` must hold the in-order pairs only: a moved child found there would count as an
  // anchor and enter no list.
  std::vector<std::optional<std::size_t>> base_de(lado.size()), movido_de(lado.size());
  for (std::size_t b = 0; b < n; ++b)
    if (en_orden[b]) base_de[*en_orden[b]] = b;
  for (const auto& [b, j] : movidos) movido_de[j] = b;
  Agregados r(n + 1);
  std::size_t actual = 0;
  for (std::size_t j = 0; j < lado.size(); ++j) {
    if (base_de[j]) actual = *base_de[j] + 1;
    else if (movido_de[j]) r[actual].push_back({true, *movido_de[j], nullptr});
    else r[actual].push_back({false, 0, &lado[j]});
  }
  return r;
}

class MergeOrdenado {
 public:
  MergeOrdenado(const Nodo& base, const Nodo& izq, const Nodo& der, Ruta& rb, Ruta& rf, Registro& reg)
      : B(base.hijos), L(izq.hijos), R(der.hijos), rb_(rb), rf_(rf), reg_(reg) {}

  std::vector<Nodo> correr() {
    mi_ = mapa_de(B.size(), emparejar(B, L));
    md_ = mapa_de(B.size(), emparejar(B, R));
    const Pares mov_i = movimientos(B, L, mi_), mov_d = movimientos(B, R, md_);
    const Agregados ag_i = agregados_por_ancla(B.size(), L, mi_, mov_i);
    const Agregados ag_d = agregados_por_ancla(B.size(), R, md_, mov_d);
    // From here on the maps also include the moved partners, so this has to come after the lists
    // were built. A child moved by either side is left out of the base-order loop and placed where
    // a list names it.
    movido_.assign(B.size(), false);
    emitido_.assign(B.size(), false);
    for (const auto& [b, j] : mov_i) mi_[b] = j, movido_[b] = true;
    for (const auto& [b, j] : mov_d) md_[b] = j, movido_[b] = true;

    emitir(ag_i[0], ag_d[0]);
    for (std::size_t b = 0; b < B.size(); ++b) {
      if (!movido_[b]) colocar(b, emitio_ ? (lado_derecho_ ? Lado::Derecha : Lado::Izquierda) : Lado::Ninguno);
      emitir(ag_i[b + 1], ag_d[b + 1]);
    }
    return std::move(salida_);
  }

 private:
  enum class Lado { Ninguno, Izquierda, Derecha };

  // Places base child b by its partners; it takes the separator of `separar`'s version of it
  // (the side whose insertion came just before it, or the side that moved it there).
  void colocar(std::size_t b, Lado separar) {
    // A child that neither side kept falls through both branches and leaves no trace.
    const auto l = mi_[b], r = md_[b];
    if (l && r) {
      rb_.push_back(b);
      // The child will land at the current end of the output, so that index is its path in the
      // merged tree. It must be read before anything is pushed.
      rf_.push_back(salida_.size());
      Nodo m = fusionar(B[b], L[*l], R[*r], rb_, rf_, reg_);
      rb_.pop_back();
      rf_.pop_back();
      if (separar != Lado::Ninguno) separar_como(m, separar == Lado::Derecha ? &R[*r] : &L[*l]);
      salida_.push_back(std::move(m));
    } else if (l || r) {
      const Nodo& queda = l ? L[*l] : R[*r];
      if (queda == B[b]) return;  // the other side deleted it; this one left it alone
      // One side deleted the child and the other changed it. The changed version stays in the tree
      // to hold the place of the conflict, and the deleting side's list remains empty.
      Conflicto c;
      c.ruta_base = rb_;
      c.ruta_base.push_back(b);
      c.base = {B[b]};
      (l ? c.izquierda : c.derecha) = {queda};
      c.ruta_fusion = rf_;
      c.ruta_fusion.push_back(salida_.size());
      reg_.conflictos.push_back(std::move(c));
      salida_.push_back(queda);
    }
  }

  void emitir(const std::vector<Agregado>& izq, const std::vector<Agregado>& der) {
    for (const auto& [lista, lado] : {std::pair{&izq, Lado::Izquierda}, std::pair{&der, Lado::Derecha}}) {
      for (const Agregado& a : *lista) {
        // When both sides moved a child, the first list to reach it decides its place and the flag
        // stops the second. Within one gap the left side's moves come first.
        if (!a.movido || emitido_[a.base]) continue;
        emitido_[a.base] = true;
        colocar(a.base, lado);
      }
    }
    std::vector<Nodo> ni, nd;
    for (const Agregado& a : izq)
      if (!a.movido) ni.push_back(*a.nuevo);
    for (const Agregado& a : der)
      if (!a.movido) nd.push_back(*a.nuevo);
    const std::optional<std::vector<Nodo>> contenida =
        ni.empty() || nd.empty() ? std::nullopt : inserciones_que_se_contienen(ni, nd);
    // These two flags outlive the call: correr reads them to choose whose separator the next base
    // child takes. They name the right side when only it inserted, or when its longer run contains
    // the left one.
    if (ni.empty()) {
      lado_derecho_ = true;
      emitio_ = !nd.empty();
    } else {
      emitio_ = true;
      lado_derecho_ = nd.size() > ni.size() && contenida;
    }
    std::vector<Nodo>* poner = nullptr;
    if (nd.empty() || ni.empty()) {
      poner = ni.empty() ? &nd : &ni;
    } else if (ni.size() == nd.size() && std::equal(ni.begin(), ni.end(), nd.begin())) {
      poner = &ni;
    } else if (contenida) {
      ni = *contenida;
      poner = &ni;
    } else {
      Conflicto c;
      c.ruta_base = rb_;
      // Copied rather than moved, because the left run is also put into the tree below.
      c.izquierda = ni;
      c.derecha = nd;
      c.ruta_fusion = rf_;
      c.ruta_fusion.push_back(salida_.size());
      // Tells how many merged children stand for this conflict, so that the marked text can skip
      // that many from ruta_fusion on.
      c.ancho = ni.size();
      reg_.conflictos.push_back(std::move(c));
      poner = &ni;
    }
    for (Nodo& n : *poner) salida_.push_back(std::move(n));
  }

  // Views into the children of the three nodes, which must outlive the merge.
  Hijos B, L, R;
  Ruta& rb_;
  Ruta& rf_;
  Registro& reg_;
  Mapa mi_, md_;
  std::vector<bool> movido_, emitido_;
  std::vector<Nodo> salida_;
  bool emitio_ = false, lado_derecho_ = false;
};

}  // namespace

Nodo cerrar(Nodo copia, const Nodo& base, const Nodo& izq, const Nodo& der) {
  // A three-way choice on fingerprints: with base 1, left 1 and right 2 the right trivia is taken,
  // and with 1, 2 and 2 the left. When all three differ, the spans are stored on the node to be
  // merged once the texts are available.
  const std::uint64_t hb = huella_trivia(base), hl = huella_trivia(izq), hr = huella_trivia(der);
  if (hl == hb && hr == hb) return copia;
  if (hl == hb) {
    tomar_trivia(copia, der);
  } else if (hr == hb || hl == hr) {
    tomar_trivia(copia, izq);
  } else if (pos::tiene(base) && pos::tiene(izq) && pos::tiene(der) && pos::tiene(copia)) {
    copia.trivia_pendiente = std::array<Tramo, 3>{pos::trivia(base), pos::trivia(izq), pos::trivia(der)};
  }
  return copia;
}

void separar_como(Nodo& nodo, const Nodo* lado) {
  // The fingerprints must agree, so this does not replace trivia that came from the other side
  // with different content.
  if (!lado || !pos::tiene(nodo) || !pos::tiene(*lado) || nodo.huella_trivia != lado->huella_trivia) return;
  nodo.origen = Origen::prestada(pos::trivia(*lado));
}

std::optional<std::vector<Nodo>> inserciones_que_se_contienen(const std::vector<Nodo>& a, const std::vector<Nodo>& b) {
  // Counts the common prefix and then the common suffix. If they use up one list, the other is
  // that list with a single run added and is returned: [X,Y] and [X,Z,Y] give 1 + 1 = 2, so the
  // second wins.
  const std::size_t corta = std::min(a.size(), b.size());
  std::size_t p = 0;
  while (p < corta && identicos(a[p], b[p])) ++p;
  // The suffix may not reach into the prefix. For [X,X] and [X,X,X] the prefix already takes 2, so
  // the suffix stays 0 and the sum is still the shorter size.
  std::size_t s = 0;
  while (s < corta - p && identicos(a[a.size() - 1 - s], b[b.size() - 1 - s])) ++s;
  if (a.size() == p + s) return b;
  if (b.size() == p + s) return a;
  return std::nullopt;
}

Nodo fusionar(const Nodo& base, const Nodo& izq, const Nodo& der, Ruta& rb, Ruta& rf, Registro& reg) {
  // Whatever decides the node, its tail is merged three-way later, so no side's trailing
  // comments are lost with the version not taken.
  const auto terminar = [&](Nodo resultado) {
    if (!base.hijos.empty() || !izq.hijos.empty() || !der.hijos.empty()) pos::anotar_cola(reg, rf, base, izq, der);
    return cerrar(std::move(resultado), base, izq, der);
  };
  const std::uint64_t cb = huella_comentarios(base), cl = huella_comentarios(izq), cr = huella_comentarios(der);
  const bool forma_izq = misma_forma(base, izq), forma_der = misma_forma(base, der);
  // Both sides changed comments inside the children: only a child-by-child merge keeps both.
  const bool g = cl != cr && comentarios_de_hijos_cambiados(izq, base) && comentarios_de_hijos_cambiados(der, base) &&
                 forma_izq && forma_der;
  // With equal trees the result is the left one, unless only the right one changed its comments.
  if (!g && izq == der) return terminar(cl == cb && cr != cb ? der : izq);
  // An unchanged tree can still hide changed comments in its children. If the other side kept the
  // node's form, both changes can be kept by descending instead of taking a side whole.
  if (base == izq && !(g || (comentarios_de_hijos_cambiados(izq, base) && forma_der))) return terminar(der);
  if (base == der && !(g || (comentarios_de_hijos_cambiados(der, base) && forma_izq))) return terminar(izq);
  if (forma_izq && forma_der) {
    if (base.kind == "source_file") return terminar(fusionar_hijos_conmutativo(base, izq, der, rb, rf, reg));
    if (identicos(izq.hijos, der.hijos)) return terminar(izq);
    if (identicos(base.hijos, izq.hijos)) return terminar(der);
    if (identicos(base.hijos, der.hijos)) return terminar(izq);
    // Kind, field and text are the same in all three versions here, so the base shell fits any of
    // them.
    Nodo r = cascaron(base);
    r.hijos = MergeOrdenado(base, izq, der, rb, rf, reg).correr();
    r.modificado = true;
    return terminar(std::move(r));
  }
  // The node itself was changed in two ways, so there is no common shell to fill. The left version
  // stands in the tree and the record, one node wide, holds all three.
  reg.conflictos.push_back(Conflicto{Conflicto::Clase::Nodos, rb, {base}, {izq}, {der}, rf, 1, {}});
  return izq;
}

Fusion merge3(const Nodo& base, const Nodo& izq, const Nodo& der) {
  Fusion f;
  // An empty path means the root, so a conflict over the whole tree is recorded with an empty
  // ruta_fusion.
  Ruta rb, rf;
  f.arbol = fusionar(base, izq, der, rb, rf, f.registro);
  return f;
}

}  // namespace dorsk_merge
