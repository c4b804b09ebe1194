// "path_history" (path → list of (id, u64)) and "alpha_paths" (id ‖ path → the greatest u64
// recorded, 8 bytes big-endian): read and written only by the upgrade that `PersistentRepo::open`
// runs once, filling the second from the first.
#pragma once

#include <cstdint>

#include "dorsk_store/kv.hpp"
#include "format/cable.hpp"

namespace dorsk_store::path_history_store {

struct KvPathHistoryStore {
  kv::Arbol arbol;
};

}  // namespace dorsk_store::path_history_store

namespace dorsk_store::alpha_paths_store {

class KvAlphaPathsStore {
 public:
  KvAlphaPathsStore(kv::Arbol arbol, kv::Base base) : arbol_(std::move(arbol)), base_(std::move(base)) {}
  // Keeps the greater of the stored number and `n`.
  kv::Res<void> record(const format::cable::Id& id, std::string_view ruta, std::uint64_t n) const;
  // Makes what `record` wrote durable.
  kv::Res<void> flush() const;
  const kv::Arbol& arbol() const { return arbol_; }

 private:
  kv::Arbol arbol_;
  kv::Base base_;
};

}  // namespace dorsk_store::alpha_paths_store
