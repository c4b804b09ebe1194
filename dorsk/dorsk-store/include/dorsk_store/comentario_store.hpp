// Reader comments in the table "comentarios" (commit id ‖ comment id → signed comment) and their
// arrival numbers in "comentarios_orden" (comment id → u64 big-endian; "__seq" the last given).
// A comment enters once, when its signature verifies; its record, number and order row are
// written in one transaction, so a comment is never stored without its number.
#pragma once

#include <optional>
#include <string_view>

#include "base/resultado.hpp"
#include "dorsk_review/comentario.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"

namespace dorsk_store::comentario_store {

using dorsk_review::comentario::ComentarioFirmado;
using format::cable::Id;
template <class T>
using Res = base::Resultado<T, StoreError>;

class KvComentarioStore {
 public:
  KvComentarioStore(kv::Arbol comentarios, kv::Arbol orden)
      : comentarios_(std::move(comentarios)), orden_(std::move(orden)) {}
  // Opens `nombre` and `nombre` + "_orden".
  static Res<KvComentarioStore> open_tree(kv::AbreArbol& base, std::string_view nombre);

  // Its id; a comment already stored keeps its number. `FirmaInvalida` when the signature
  // does not verify.
  Res<Id> add(const ComentarioFirmado& comentario) const;
  // Under whatever commit; none when absent or undecodable.
  Res<std::optional<ComentarioFirmado>> por_id(const Id& id) const;

  const kv::Arbol& comentarios() const { return comentarios_; }
  const kv::Arbol& orden() const { return orden_; }

 private:
  kv::Arbol comentarios_;
  kv::Arbol orden_;
};

}  // namespace dorsk_store::comentario_store
