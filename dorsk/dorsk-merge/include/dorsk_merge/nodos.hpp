// The three-way merge of syntax trees (base, left, right) into one tree and a list of
// conflicts. Each node is taken from the side that changed it, merged child by child when both
// changed it without changing its shape, and otherwise recorded as a conflict while the tree
// keeps the left's version (or the one side's when the other deleted it), so the merged tree
// can always be printed. Comments and blanks travel with the side that changed them; where
// both changed them, they are line-merged once the tree is done (`fundir_trivias`), and so is
// each merged node's tail (the text after its last child, such as a file's trailing comments).
// Top-level items of a "source_file" root are merged regardless of order.
//
// Nodes refer to their text by source index: 0 base, 1 left, 2 right, 3 the merged-trivia text.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorsk_merge/emparejar.hpp"
#include "dorsk_merge/rotulos.hpp"

namespace dorsk_merge {

using Ruta = std::vector<std::size_t>;
using Tramo = dorsk_core::ast::Tramo;

struct Conflicto {
  enum class Clase {
    Nodos,   // the sides disagree on nodes: `base`, `izquierda`, `derecha`
    Trivia,  // the comments before the node at `ruta_fusion` conflict: `bloque`
    Cola,    // the tail of the node at `ruta_fusion` conflicts: `bloque`
  };
  Clase clase = Clase::Nodos;
  Ruta ruta_base;                // to the base node (an insertion: to the parent)
  std::vector<Nodo> base;        // empty for an insertion conflict
  std::vector<Nodo> izquierda;   // empty when the left deleted it
  std::vector<Nodo> derecha;     // empty when the right deleted it
  Ruta ruta_fusion;              // to the first merged node it stands for; empty: the whole file
  std::size_t ancho = 1;         // consecutive merged children it stands for
  std::string bloque;            // Trivia, Cola: the line merge with its conflict block, replacing that text
};

// What a merge gathers beside the tree.
struct Registro {
  std::vector<Conflicto> conflictos;
  // Tails of nodes merged child by child, by merged path: base, left, right spans.
  std::map<Ruta, std::array<Tramo, 3>> colas;
};

struct Fusion {
  Nodo arbol;
  Registro registro;
};

Fusion merge3(const Nodo& base, const Nodo& izquierda, const Nodo& derecha);

// Merges one node; `ruta_base` and `ruta_fusion` are the node's paths (pushed and popped by
// the recursion, unchanged on return).
Nodo fusionar(const Nodo& base, const Nodo& izquierda, const Nodo& derecha, Ruta& ruta_base, Ruta& ruta_fusion,
              Registro& registro);

// `resultado` with its leading trivia chosen three-way by own comment fingerprint; when all
// three differ, it is marked for `fundir_trivias`.
Nodo cerrar(Nodo resultado, const Nodo& base, const Nodo& izquierda, const Nodo& derecha);

// Resolves every pending trivia and tail merge of the merged tree with the line merge; a clean
// result is appended to `fusionado` (source 3) and used; a conflicting one leaves the node's
// text as it was and adds a Trivia or Cola conflict carrying the marked text.
void fundir_trivias(Nodo& arbol, std::string_view base, std::string_view izquierda, std::string_view derecha,
                    const Rotulos& rotulos, std::string& fusionado, Registro& registro);

// `nodo` takes `lado`'s separator when their own comment fingerprints are equal.
void separar_como(Nodo& nodo, const Nodo* lado);

// When one insertion list is the other with nodes added in its middle, the longer list.
std::optional<std::vector<Nodo>> inserciones_que_se_contienen(const std::vector<Nodo>& a, const std::vector<Nodo>& b);

// The order-free merge of a "source_file" root's top-level items.
Nodo fusionar_hijos_conmutativo(const Nodo& base, const Nodo& izquierda, const Nodo& derecha, Ruta& ruta_base,
                                Ruta& ruta_fusion, Registro& registro);

// Each run of "attribute_item" children joined with the item after it into one
// "dorsk:atributos+item" node; trailing attributes stay as they are.
std::vector<Nodo> agrupar_atributos(Hijos hijos);

}  // namespace dorsk_merge
