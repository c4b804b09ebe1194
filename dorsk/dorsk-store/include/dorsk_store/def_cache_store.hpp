// The definitions cache: the definitions of one file content, per dialect and parser version,
// in the repository's table "def_cache", so a content is parsed once however many paths and
// commits carry it. Key: blob id (32 bytes), dialect index + 1, parser version (u32 little-
// endian); value: the definition list in its compact form with every `ruta` empty. Entries are
// added or overwritten, never deleted; those of another parser version are never read.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/resultado.hpp"
#include "dorsk_core/parse.hpp"
#include "dorsk_index/definiciones.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"
#include "format/cable.hpp"

namespace dorsk_store::def_cache_store {

using format::cable::Id;

// The number the repository records under "version_parseo" in its table "meta".
inline constexpr std::uint32_t kVersionParseo = 2;

using Clave = std::array<std::uint8_t, 37>;
Clave clave(const Id& blob, dorsk_core::parse::Dialect dialecto);

class KvDefCacheStore {
 public:
  explicit KvDefCacheStore(kv::Arbol arbol) : arbol_(std::move(arbol)) {}
  static base::Resultado<KvDefCacheStore, StoreError> open_tree(kv::AbreArbol& base, std::string_view nombre);

  // The definitions of `texto` (the content of `blob`), each with an empty `ruta`: the cached
  // list, else a fresh extraction written back. Never fails: an unreadable or undecodable entry
  // is a miss, a failed write is ignored.
  dorsk_index::Definiciones defs_de_blob(const Id& blob, dorsk_core::parse::Dialect dialecto,
                                         std::string_view texto) const;

  const kv::Arbol& arbol() const { return arbol_; }

 private:
  kv::Arbol arbol_;
};

}  // namespace dorsk_store::def_cache_store
