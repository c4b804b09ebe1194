// What the review stores share: an entry holding a signed record followed by its state.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "base/binario.hpp"
#include "dorsk_store/kv.hpp"

namespace dorsk_store::resenas {

// The pair (record, state) at the start of `bytes`, none when it does not decode.
template <class R, class E, class LeerEstado>
std::optional<std::pair<R, E>> decodificar(base::VistaBytes bytes, LeerEstado leer_estado) {
  base::binario::Lector l(bytes);
  auto r = R::leer(l);
  if (!r) return std::nullopt;
  auto e = leer_estado(l);
  if (!e) return std::nullopt;
  return std::pair<R, E>(std::move(*r), std::move(*e));
}

template <class R, class E, class EscribirEstado>
base::Bytes codificar(const R& registro, const E& estado, EscribirEstado escribir_estado) {
  base::binario::Escritor w;
  registro.escribir(w);
  escribir_estado(w, estado);
  return std::move(w).datos();
}

// Every entry that decodes, by key; a failed walk gives its error and no list.
template <class R, class E, class LeerEstado>
kv::Res<std::vector<std::pair<R, E>>> todas(const kv::Arbol& arbol, LeerEstado leer_estado) {
  std::vector<std::pair<R, E>> lista;
  auto it = arbol.iter();
  while (auto fila = it.next()) {
    if (!*fila) return base::fallo(std::move(*fila).error());
    if (auto p = decodificar<R, E>((*fila)->second, leer_estado)) lista.push_back(std::move(*p));
  }
  return lista;
}

}  // namespace dorsk_store::resenas
