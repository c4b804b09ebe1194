/*
 * Reads signed proposals with their state and replaces that state, using the entry format in
 * resenas.hpp.
 */
#include "dorsk_store/propuesta_store.hpp"

#include "resenas.hpp"

namespace dorsk_store::propuesta_store {

namespace {

std::optional<Par> decodificar(base::VistaBytes bytes) {
  return resenas::decodificar<PropuestaFirmada, EstadoPropuesta>(bytes, dorsk_review::propuesta::leer_estado);
}

}  // namespace

Res<std::optional<Par>> KvPropuestaStore::get(const Id& id) const {
  auto v = arbol_.get(id);
  if (!v) return base::fallo(std::move(v).error());
  if (!*v) return std::optional<Par>();
  // An entry that does not decode comes back as none, just like a missing one, so set_estado
  // answers false for both.
  return decodificar(**v);
}

Res<std::vector<Par>> KvPropuestaStore::all() const {
  return resenas::todas<PropuestaFirmada, EstadoPropuesta>(arbol_, dorsk_review::propuesta::leer_estado);
}

Res<bool> KvPropuestaStore::set_estado(const Id& id, const EstadoPropuesta& estado) const {
  auto p = get(id);
  if (!p) return base::fallo(std::move(p).error());
  if (!*p) return false;
  // The signed record is written back as it was read; the new state replaces the old one.
  const base::Bytes valor = resenas::codificar(
      (*p)->first, estado, [](auto& w, const EstadoPropuesta& e) { dorsk_review::propuesta::escribir(w, e); });
  if (auto r = arbol_.insert(id, valor); !r) return base::fallo(std::move(r).error());
  return true;
}

}  // namespace dorsk_store::propuesta_store
