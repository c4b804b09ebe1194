/*
 * Stores signed anchors under the comment they refer to, once the signature verifies; the first
 * for a comment stays, and later ones are dropped with success.
 */
#include "dorsk_store/ancla_store.hpp"

namespace dorsk_store::ancla_store {

Res<void> KvAnclaStore::add(const AnclaFirmada& ancla) const {
  if (!ancla.verificar()) return base::fallo(StoreError::firma_invalida());
  const auto& clave = ancla.contenido.comentario;
  auto ya = arbol_.get(clave);
  if (!ya) return base::fallo(std::move(ya).error());
  if (*ya) return {};
  if (auto r = arbol_.insert(clave, ancla.serializar()); !r) return base::fallo(std::move(r).error());
  return {};
}

}  // namespace dorsk_store::ancla_store
