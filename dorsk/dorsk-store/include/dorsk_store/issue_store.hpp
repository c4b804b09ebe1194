// Work requests in the table "issues": issue id → (signed issue, state). A record enters only
// when its signature verifies under the key it carries; adding one again keeps its state.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "dorsk_review/issue.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"

namespace dorsk_store::issue_store {

using dorsk_review::issue::EstadoIssue;
using dorsk_review::issue::IssueFirmado;
using format::cable::Id;
template <class T>
using Res = base::Resultado<T, StoreError>;
using Par = std::pair<IssueFirmado, EstadoIssue>;

class KvIssueStore {
 public:
  explicit KvIssueStore(kv::Arbol arbol) : arbol_(std::move(arbol)) {}

  // Its id; `FirmaInvalida` when the signature does not verify.
  Res<Id> add(const IssueFirmado& issue) const;
  // None when absent or undecodable.
  Res<std::optional<Par>> get(const Id& id) const;
  // By id; undecodable entries left out.
  Res<std::vector<Par>> all() const;
  // False when no issue has the id.
  Res<bool> set_estado(const Id& id, EstadoIssue estado) const;

 private:
  kv::Arbol arbol_;
};

}  // namespace dorsk_store::issue_store
