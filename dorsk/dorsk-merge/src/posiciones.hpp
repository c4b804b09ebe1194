// Small readings of a node's positions shared by the node merges.
#pragma once

#include "dorsk_merge/nodos.hpp"

namespace dorsk_merge::posiciones {

using dorsk_core::ast::Origen;

inline bool tiene(const Nodo& n) { return n.origen.tag != Origen::Sintetico; }

// The leading trivia the node prints: its override, else its own span.
inline Tramo trivia(const Nodo& n) {
  return n.origen.tag == Origen::TriviaPrestada ? n.origen.trivia : Tramo{n.inicio_trivia, n.fuente, n.inicio};
}

inline Tramo cola(const Nodo& n) { return Tramo{n.inicio_cola, n.fuente, n.fin}; }

// The three tails of a merged node, merged with the trivia once the texts are at hand.
inline void anotar_cola(Registro& r, const Ruta& ruta, const Nodo& base, const Nodo& izq, const Nodo& der) {
  if (tiene(base) && tiene(izq) && tiene(der)) r.colas[ruta] = {cola(base), cola(izq), cola(der)};
}

}  // namespace dorsk_merge::posiciones
