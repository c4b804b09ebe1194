// Unresolved merges: the paths of a stored tree that hold conflict entries, and whether a
// working file's text still holds conflict-marker lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "dorsk_object/objeto.hpp"
#include "dorsk_store/error.hpp"
#include "format/grafo.hpp"

namespace dorsk_store::merge_arbol {

using Id = format::cable::Id;

// A line (split at "\n", a line's final "\r" dropped) whose first seven bytes are all "<", all
// "=" or all ">". The diff3 base marker ("|||||||") is not one.
bool tiene_marcas_de_conflicto(std::string_view texto);

template <dorsk_object::ObjetoStore S>
base::Resultado<void, StoreError> rutas_conflicto_rec(const S& store, const Id& arbol, const std::string& prefijo,
                                                      std::vector<std::string>& salida) {
  auto a = dorsk_object::leer_arbol(store, arbol);
  if (!a) return base::fallo(StoreError::objeto("árbol ausente"));
  if (!*a) return base::fallo(StoreError::objeto(std::string(format::mensaje(a->error()))));
  for (const auto& e : a->valor().entradas) {
    std::string ruta = prefijo.empty() ? e.nombre : prefijo + "/" + e.nombre;
    if (e.tipo == format::grafo::TipoEntrada::Subarbol) {
      if (auto r = rutas_conflicto_rec(store, e.id, ruta, salida); !r) return r;
    } else if (e.tipo == format::grafo::TipoEntrada::Conflictuado) {
      salida.push_back(std::move(ruta));
    }
  }
  return {};
}

// Depth first, in the tree's name order; all or nothing.
template <dorsk_object::ObjetoStore S>
base::Resultado<std::vector<std::string>, StoreError> rutas_en_conflicto(const S& store, const Id& arbol) {
  std::vector<std::string> salida;
  if (auto r = rutas_conflicto_rec(store, arbol, "", salida); !r) return base::fallo(r.error());
  return salida;
}

}  // namespace dorsk_store::merge_arbol
