/*
 * Caches the definitions extracted from a blob's text, keyed by blob id, dialect and parser
 * version. A lookup tries the stored record first; a miss, a failed read or an undecodable record
 * leads to a fresh extraction, which is stored and returned. Lookups hide store errors, while
 * opening the tree reports them.
 */
#include "dorsk_store/def_cache_store.hpp"

#include <algorithm>

#include "base/binario.hpp"

namespace dorsk_store::def_cache_store {

Clave clave(const Id& blob, dorsk_core::parse::Dialect dialecto) {
  Clave k{};
  std::copy(blob.begin(), blob.end(), k.begin());
  k[32] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(dialecto) + 1);
  // Little-endian: version 0x0102 puts 02 01 00 00 in k[33] to k[36], so a new version misses the
  // old records.
  for (std::size_t i = 0; i < 4; ++i) k[33 + i] = static_cast<std::uint8_t>(kVersionParseo >> (8 * i));
  return k;
}

base::Resultado<KvDefCacheStore, StoreError> KvDefCacheStore::open_tree(kv::AbreArbol& base, std::string_view nombre) {
  auto arbol = base.open_tree(nombre);
  if (!arbol) return base::fallo(std::move(arbol).error());
  return KvDefCacheStore(std::move(*arbol));
}

dorsk_index::Definiciones KvDefCacheStore::defs_de_blob(const Id& blob, dorsk_core::parse::Dialect dialecto,
                                                        std::string_view texto) const {
  const Clave k = clave(blob, dialecto);
  if (auto guardado = arbol_.get(k); guardado.ok() && *guardado) {
    base::binario::Lector l(**guardado);
    if (auto lista = dorsk_index::leer_definiciones(l)) return std::move(*lista);
  }
  auto lista = dorsk_index::extraer_definiciones(dialecto, "", texto);
  base::binario::Escritor e;
  dorsk_index::escribir(e, lista);
  (void)arbol_.insert(k, e.datos());
  return lista;
}

}  // namespace dorsk_store::def_cache_store
