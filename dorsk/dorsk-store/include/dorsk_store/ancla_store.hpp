// Anchors in the table "anclas": comment id → signed anchor. The first anchor of a comment
// stays; a record enters only when its signature verifies.
#pragma once

#include "base/resultado.hpp"
#include "dorsk_review/ancla.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"

namespace dorsk_store::ancla_store {

using dorsk_review::ancla::AnclaFirmada;
template <class T>
using Res = base::Resultado<T, StoreError>;

class KvAnclaStore {
 public:
  explicit KvAnclaStore(kv::Arbol arbol) : arbol_(std::move(arbol)) {}
  Res<void> add(const AnclaFirmada& ancla) const;

 private:
  kv::Arbol arbol_;
};

}  // namespace dorsk_store::ancla_store
