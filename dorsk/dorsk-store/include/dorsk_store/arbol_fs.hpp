// The working-tree snapshot: a folder on disk hashed into tree objects of the repository's
// object store, returning the root tree's id. Unchanged files are taken from the snapshot cache
// (snapshot_cache_store.hpp) without being opened; with a synchronised watcher (vigia.hpp)
// unchanged directories are taken whole.
//
// Only regular files, directories and symbolic links enter a tree (links as their target text,
// never followed); pipes, sockets and devices are left out, so a snapshot never blocks on one.
// A file that vanishes while the folder is walked is left out as if it had not been listed.
// Names beginning ".dorsk-vigia-" in the folder itself are the watcher's markers and skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "base/resultado.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"
#include "dorsk_store/objeto_store.hpp"
#include "format/cable.hpp"

namespace dorsk_store::arbol_fs {

using format::cable::Id;

struct ConteoArbol {
  std::uint64_t leidos = 0;       // files and links read and stored
  std::uint64_t de_cache = 0;     // files whose id came from the snapshot cache
  std::uint64_t directorios = 0;  // directories walked, the root included
  std::uint64_t reusados = 0;     // directories taken whole from the watcher

  friend bool operator==(const ConteoArbol&, const ConteoArbol&) = default;
};

// (path relative to the folder, "/"-joined; whether it is a directory) -> leave it out.
using Ignorar = std::function<bool(std::string_view ruta, bool es_dir)>;

// Hashes `raiz` into the store. `base` (the previous root tree) lets new trees be stored as
// deltas of their predecessors and keys the watcher's memories. The first failure ends the
// snapshot; what was stored before it stays (it is correct by content).
base::Resultado<std::pair<Id, ConteoArbol>, StoreError> construir_arbol_cacheado_sobre(
    const objeto_store::KvObjetoStore& objetos, const kv::Arbol& cache, const std::filesystem::path& raiz,
    const Ignorar& ignorar, const std::optional<Id>& base);

}  // namespace dorsk_store::arbol_fs
