// Child lists as pointers into the trees, so the order-free merge can group attribute items
// without copying every top-level item of three files.
#pragma once

#include <vector>

#include "dorsk_merge/emparejar.hpp"

namespace dorsk_merge {

using Refs = std::vector<const Nodo*>;

inline Refs refs_de(Hijos hijos) {
  Refs r;
  r.reserve(hijos.size());
  for (const Nodo& n : hijos) r.push_back(&n);
  return r;
}

Conmutativo emparejar_conmutativo(const Refs& base, const Refs& lado);

// A copy of the node without its children (the children are the caller's to fill).
Nodo cascaron(const Nodo& n);

}  // namespace dorsk_merge
