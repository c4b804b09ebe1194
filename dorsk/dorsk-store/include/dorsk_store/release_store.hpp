// Releases in the table "releases": name bytes → signed release. A release of a stored name
// replaces it unless the stored one is later; a record enters only when its signature verifies.
#pragma once

#include <vector>

#include "base/resultado.hpp"
#include "dorsk_review/release.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"

namespace dorsk_store::release_store {

using dorsk_review::release::ReleaseFirmado;
template <class T>
using Res = base::Resultado<T, StoreError>;

class KvReleaseStore {
 public:
  explicit KvReleaseStore(kv::Arbol arbol) : arbol_(std::move(arbol)) {}
  Res<void> add(const ReleaseFirmado& release) const;
  // Every stored release, by name (bytewise); a record that does not decode is an error.
  Res<std::vector<ReleaseFirmado>> listar() const;
  bool is_empty() const { return arbol_.is_empty(); }

 private:
  kv::Arbol arbol_;
};

}  // namespace dorsk_store::release_store
