// Reading objects back from any object source: an object's id, trees and file contents.
// A source is bound statically: any type with `get(id) -> std::optional<Objeto>` that answers
// absent both for an unknown id and when its storage fails.
#pragma once

#include <concepts>
#include <optional>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "format/cable.hpp"
#include "format/grafo.hpp"
#include "format/tipos.hpp"

namespace dorsk_object {

using format::cable::Id;
using format::tipos::Objeto;

template <class S>
concept ObjetoStore = requires(const S& store, const Id& id) {
  { store.get(id) } -> std::same_as<std::optional<Objeto>>;
};

// BLAKE3-256 of the object's encoding: its references take part in its identity.
Id hash_objeto(const Objeto& objeto);

// Absent when the store has no such object; else the tree or why its bytes are no tree.
// The object's refs are not consulted.
template <ObjetoStore S>
std::optional<base::Resultado<format::grafo::Arbol, format::ErrorFormato>> leer_arbol(const S& store, const Id& id) {
  std::optional<Objeto> o = store.get(id);
  if (!o) return std::nullopt;
  return format::grafo::Arbol::deserializar(o->bytes);
}

// A file's content: the object's bytes when it has no refs, else its chunks' bytes in refs
// order (one level; the root's own bytes are not content). Absent when any object is missing,
// never a truncated content.
template <ObjetoStore S>
std::optional<base::Bytes> leer_archivo(const S& store, const Id& id) {
  std::optional<Objeto> raiz = store.get(id);
  if (!raiz) return std::nullopt;
  if (raiz->refs.empty()) return std::move(raiz->bytes);
  base::Bytes contenido;
  for (const Id& trozo_id : raiz->refs) {
    std::optional<Objeto> trozo = store.get(trozo_id);
    if (!trozo) return std::nullopt;
    contenido.insert(contenido.end(), trozo->bytes.begin(), trozo->bytes.end());
  }
  return contenido;
}

}  // namespace dorsk_object
