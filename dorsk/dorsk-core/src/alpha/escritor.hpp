// The shared machinery of the five alpha writers: the byte items, the binder list, the general
// walk, which each dialect refines through `cuerpo` (what follows a node's header), and the
// scope skeleton its rules are written with.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/blake3.hpp"
#include "dorsk_core/ast.hpp"
#include "dorsk_core/cas.hpp"

namespace dorsk_core::alpha {

using ast::SemanticNode;
using Nombres = std::vector<std::string_view>;

using ast::hijo_con_campo;
using ast::primer_hijo_de_kind;
using ast::tiene_campo;

bool es_uno_de(std::string_view kind, std::initializer_list<std::string_view> kinds);
// The node's leaf text when present and valid UTF-8.
const std::string* nombre_valido(const SemanticNode& n);

class Escritor {
 public:
  virtual ~Escritor() = default;

  // The general walk: header, then the dialect's rule for the node's kind.
  void walk(const SemanticNode& n);
  cas::ContentHash resultado() const { return hasher_.finalizar(); }

 protected:
  // What follows the header of `n` in the general walk; an ordinary node by default.
  virtual void cuerpo(const SemanticNode& n) { ordinario(n); }

  void ordinario(const SemanticNode& n);  // leaf mark, count, children by the general walk
  void literal(const SemanticNode& n);    // header, leaf mark, count, children as literals
  void referencia(const SemanticNode& n);

  void header(const SemanticNode& n);
  void leaf_mark(const SemanticNode& n);
  void count(std::size_t k);
  void scope(const SemanticNode& n);  // scope mark and count of children
  void binder_mark();
  void header_y_binder(const SemanticNode& n) {
    header(n);
    binder_mark();
  }
  void scope_mark() { byte(0); }

  // The binder list: names are added at the end and looked up from it.
  std::size_t marca() const { return binders_.size(); }
  void volver(std::size_t m) { binders_.resize(m); }
  void agregar(std::span<const std::string_view> nombres) {
    binders_.insert(binders_.end(), nombres.begin(), nombres.end());
  }
  // Walks `n` with `nombres` added for its duration.
  void walk_con(const SemanticNode& n, std::span<const std::string_view> nombres) {
    ligados(nombres, [&] { walk(n); });
  }

  // The scope skeleton every dialect's rules share. `alcance`: the scope mark and the count of
  // children, then each child by `propio` when it takes it (returns true), else by the general
  // walk. The helpers and their lambdas inline into the rules, which stay out of line
  // ([[gnu::noinline]]): a level of a deep tree costs one rule's frame, and the deepest tree
  // parsing accepts is written within a 512 KB stack.
  template <class Propio>
  void alcance(const SemanticNode& n, Propio&& propio) {
    scope(n);
    for (const SemanticNode& h : n.hijos) {
      if (!propio(h)) walk(h);
    }
  }
  // `alcance` after the node's own header.
  template <class Propio>
  void nodo_con_alcance(const SemanticNode& n, Propio&& propio) {
    header(n);
    alcance(n, propio);
  }
  // `alcance` in which the child under `campo` (the body) sees `nombres` bound.
  template <class Propio>
  void alcance_con(const SemanticNode& n, std::string_view campo, std::span<const std::string_view> nombres,
                   Propio&& propio) {
    alcance(n, [&](const SemanticNode& h) {
      if (!tiene_campo(h, campo)) return propio(h);
      walk_con(h, nombres);
      return true;
    });
  }
  // Runs `escribir` with `nombres` bound; every name bound meanwhile ends with it.
  template <class Escribir>
  void ligados(std::span<const std::string_view> nombres, Escribir&& escribir) {
    const std::size_t m = marca();
    agregar(nombres);
    escribir();
    volver(m);
  }
  // A block: a child that `declarar` takes (writing it and binding its names) binds them in the
  // rest of the block, and no further.
  template <class Declarar>
  void bloque_con(const SemanticNode& n, Declarar&& declarar) {
    ligados({}, [&] { alcance(n, declarar); });
  }
  // A scope in which `nombres` bind once its child `tras` is written (an initializer's names in
  // the rest of its statement).
  void ligados_tras(const SemanticNode& n, const SemanticNode* tras, std::span<const std::string_view> nombres) {
    bloque_con(n, [&](const SemanticNode& h) {
      walk(h);
      if (&h == tras) agregar(nombres);
      return true;
    });
  }
  // Writes `h` as a binder when `es`; whether it did.
  bool binder_si(const SemanticNode& h, bool es) {
    if (es) header_y_binder(h);
    return es;
  }
  static bool ninguno(const SemanticNode&) { return false; }

 private:
  void byte(std::uint8_t b);
  void u64(std::uint64_t v);
  void texto(std::string_view t);

  base::blake3::Hasher hasher_;
  Nombres binders_;
};

// Adds the node's name to `nombres` when it has a valid one.
inline void agregar_nombre(const SemanticNode& n, Nombres& nombres) {
  if (const std::string* t = nombre_valido(n)) nombres.push_back(*t);
}

}  // namespace dorsk_core::alpha
