// The pair of state-event tables ("eventos_estado" and "eventos_estado_propios"); kept open
// with the repository, read and written by nothing in this system.
#pragma once

#include <string_view>

#include "dorsk_store/kv.hpp"

namespace dorsk_store::evento_store {

struct KvEventoStore {
  kv::Arbol eventos;
  kv::Arbol propios;

  // Opens `nombre`, then `nombre` + "_propios".
  static kv::Res<KvEventoStore> open_tree(kv::AbreArbol& base, std::string_view nombre);
};

}  // namespace dorsk_store::evento_store
