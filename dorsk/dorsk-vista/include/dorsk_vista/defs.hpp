// The code of a stored commit and its line of ancestors: the definitions of every source file
// of a tree (through the repository's definitions cache), and a commit's first-parent chain.
// Neither reports anything: what cannot be read only shortens the result.
#pragma once

#include <set>
#include <string_view>
#include <vector>

#include "dorsk_commit/grafo.hpp"
#include "dorsk_index/definiciones.hpp"
#include "dorsk_vista/base.hpp"

namespace dorsk_vista::defs {

using base::Id;

// Appends the definitions of every source file under `arbol` to `salida`, each with its full
// path ("prefijo/…", or from the tree itself when `prefijo` is empty), depth first and by entry
// name in each tree. Skipped: links, conflicts, names without a dialect's extension (after the
// last dot that is not the first character), missing or non-UTF-8 contents.
void recolectar_defs_de_arbol(const base::PersistentRepo& repo, const Id& arbol, std::string_view prefijo,
                              dorsk_index::Definiciones& salida);

// Visits `inicio`, then its first parent, that one's first parent …, until a commit the source
// does not know, a root commit, or an id already visited (damaged data can loop), or until
// `visitar` (called with each id before its parents are asked for) gives false.
template <dorsk_commit::grafo::FuenteCommits F, class V>
void recorrer_primer_padre(const F& fuente, const Id& inicio, V&& visitar) {
  std::set<Id> vistos{inicio};
  for (Id actual = inicio;;) {
    if (!visitar(actual)) return;
    const auto padres = fuente.padres_de(actual);
    if (!padres || padres->empty()) return;
    actual = padres->front();
    if (!vistos.insert(actual).second) return;
  }
}

// The ids `recorrer_primer_padre` visits, in order.
template <dorsk_commit::grafo::FuenteCommits F>
std::vector<Id> cadena_primer_padre(const F& fuente, const Id& inicio) {
  std::vector<Id> cadena;
  recorrer_primer_padre(fuente, inicio, [&](const Id& id) {
    cadena.push_back(id);
    return true;
  });
  return cadena;
}

}  // namespace dorsk_vista::defs
