// The snapshot cache: per file of a snapshotted folder, the size, modification time and execute
// flag under which it was last hashed, and the id it got, so an unchanged file is not read again.
// Kept in the repository's table "snapshot_cache"; records are overwritten, never deleted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"

namespace dorsk_store::snapshot_cache_store {

using Id = std::array<std::uint8_t, 32>;

// Compact binary serialization in field order: varint, varint, one raw byte, 32 raw bytes, varint.
struct EntradaCache {
  std::uint64_t modificado_ns = 0;  // the file's mtime when it was hashed
  std::uint64_t tamano = 0;
  std::uint8_t ejecutable = 0;      // 1 when any execute bit was set (not checked on reading)
  Id id{};
  std::uint64_t registrado_ns = 0;  // when the record was written

  base::Bytes serializar() const;
  static std::optional<EntradaCache> deserializar(base::VistaBytes bytes);

  friend bool operator==(const EntradaCache&, const EntradaCache&) = default;
};

// The part of every key that depends on the root only: the first 8 bytes of BLAKE3 of the
// root's canonical path (the root as given when it does not canonicalise) in hex, then "/".
std::string prefijo(const std::filesystem::path& raiz);
// prefijo(raiz) + the file's path relative to the root.
std::string clave(const std::filesystem::path& raiz, std::string_view relativa);

struct KvSnapshotCacheStore {
  // None for a missing key or a value that does not decode; the table's error otherwise.
  static base::Resultado<std::optional<EntradaCache>, StoreError> get(const kv::Arbol& tabla, base::VistaBytes clave);
  // Every decodable record under `prefijo` (a root's), by relative path: one walk of the table
  // in pages instead of one lookup per file.
  static base::Resultado<std::unordered_map<std::string, EntradaCache>, StoreError> de_raiz(const kv::Arbol& tabla,
                                                                                         std::string_view prefijo);
  // Writes every record under `prefijo` and its relative path in one transaction. A caller that
  // did not hash the file itself (it wrote those bytes) vouches that the store holds `id`.
  static base::Resultado<void, StoreError> registrar(
      const kv::Arbol& tabla, std::string_view prefijo, const std::vector<std::pair<std::string, EntradaCache>>& registros);
};

}  // namespace dorsk_store::snapshot_cache_store
