/*
 * Keeps one signed release per name, checking the signature before anything is stored, and lists
 * what is kept.
 */
#include "dorsk_store/release_store.hpp"

namespace dorsk_store::release_store {

Res<void> KvReleaseStore::add(const ReleaseFirmado& release) const {
  if (!release.verificar()) return base::fallo(StoreError::firma_invalida());
  const auto clave = base::vista(release.contenido.nombre);
  auto ya = arbol_.get(clave);
  if (!ya) return base::fallo(std::move(ya).error());
  if (*ya) {
    auto guardado = ReleaseFirmado::deserializar(**ya);
    // An older release is ignored yet reported as success. Equal times replace the stored one, as
    // does a stored entry that no longer decodes.
    if (guardado && guardado->contenido.tiempo > release.contenido.tiempo) return {};
  }
  if (auto r = arbol_.insert(clave, release.serializar()); !r) return base::fallo(std::move(r).error());
  return {};
}

Res<std::vector<ReleaseFirmado>> KvReleaseStore::listar() const {
  std::vector<ReleaseFirmado> todas;
  auto it = arbol_.iter();
  while (auto fila = it.next()) {
    if (!*fila) return base::fallo(std::move(*fila).error());
    auto r = ReleaseFirmado::deserializar((**fila).second);
    // One undecodable entry fails the whole listing.
    if (!r) return base::fallo(StoreError(r.error()));
    todas.push_back(std::move(*r));
  }
  return todas;
}

}  // namespace dorsk_store::release_store
