#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

std::optional<Guardado> Guardados::ver(const Id& id) const {
  std::lock_guard l(m_);
  const auto it = por_id_.find(id);
  if (it == por_id_.end()) return std::nullopt;
  return it->second;
}

void Guardados::poner(const Id& id, Guardado g) {
  std::lock_guard l(m_);
  por_id_.insert_or_assign(id, std::move(g));
}

}  // namespace pelmo_panel::comentarios
