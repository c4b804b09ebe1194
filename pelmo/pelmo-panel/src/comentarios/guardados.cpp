/*
 * Remembers comments already read, by id, for all requests; a mutex guards the map, and what it
 * hands out is shared and can't be changed.
 */
#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

std::shared_ptr<const Guardado> Guardados::ver(const Id& id) const {
  std::lock_guard l(m_);
  const auto it = por_id_.find(id);
  return it == por_id_.end() ? nullptr : it->second;
}

std::shared_ptr<const Guardado> Guardados::poner(const Id& id, Guardado g) {
  auto compartido = std::make_shared<const Guardado>(std::move(g));
  std::lock_guard l(m_);
  por_id_.insert_or_assign(id, compartido);
  return compartido;
}

}  // namespace pelmo_panel::comentarios
