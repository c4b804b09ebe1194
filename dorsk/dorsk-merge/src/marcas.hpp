// The marker lines of a conflict block, one spelling for the line and the structural merge.
// The working tree finds a block by a line beginning with seven '<', '=' or '>'.
#pragma once

#include <string>

#include "dorsk_merge/rotulos.hpp"

namespace dorsk_merge::marcas {

inline void abrir(std::string& out, const Rotulos& r) { out.append("<<<<<<< ").append(r.izquierda).push_back('\n'); }
inline void base(std::string& out, const Rotulos& r) { out.append("||||||| ").append(r.base).push_back('\n'); }
inline void separar(std::string& out) { out.append("=======\n"); }
// Without its line feed: the caller decides what ends the closing line.
inline void cerrar(std::string& out, const Rotulos& r) { out.append(">>>>>>> ").append(r.derecha); }

}  // namespace dorsk_merge::marcas
