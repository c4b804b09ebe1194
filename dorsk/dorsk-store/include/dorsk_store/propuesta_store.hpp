// Proposals in the table "propuestas": proposal id → (signed proposal, state). Proposals arrive
// from outside; this system reads them and changes their state only.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "dorsk_review/propuesta.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"

namespace dorsk_store::propuesta_store {

using dorsk_review::propuesta::EstadoPropuesta;
using dorsk_review::propuesta::PropuestaFirmada;
using format::cable::Id;
template <class T>
using Res = base::Resultado<T, StoreError>;
using Par = std::pair<PropuestaFirmada, EstadoPropuesta>;

class KvPropuestaStore {
 public:
  explicit KvPropuestaStore(kv::Arbol arbol) : arbol_(std::move(arbol)) {}

  // None when absent or undecodable.
  Res<std::optional<Par>> get(const Id& id) const;
  // By id; undecodable entries left out.
  Res<std::vector<Par>> all() const;
  // False when no proposal has the id.
  Res<bool> set_estado(const Id& id, const EstadoPropuesta& estado) const;

  const kv::Arbol& arbol() const { return arbol_; }

 private:
  kv::Arbol arbol_;
};

}  // namespace dorsk_store::propuesta_store
