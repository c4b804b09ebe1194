/*
 * Holds recently used values in memory up to a byte limit, as a list ordered from most to least
 * recently used and a map from key to list position. One mutex covers both and the byte total;
 * recortar takes no lock and runs with it already held.
 */
#include "dorsk_store/paquetes/recientes.hpp"

#include <cstring>

namespace dorsk_store::paquetes {

std::size_t Recientes::Hash::operator()(const Clave& c) const {
  std::size_t h;
  std::memcpy(&h, c.data(), sizeof h);  // keys are hashes already
  return h;
}

void Recientes::fijar_tope(std::uint64_t tope) {
  std::lock_guard l(m_);
  tope_ = tope;
  recortar();
}

std::optional<base::Bytes> Recientes::buscar(const Clave& clave, const Ubicacion& donde) {
  std::lock_guard l(m_);
  const auto it = por_clave_.find(clave);
  if (it == por_clave_.end()) return std::nullopt;
  // A hit needs the same location too; an entry cached from another place is dropped and reported
  // as a miss.
  if (it->second->donde != donde) {
    ocupado_ -= it->second->valor.size();
    orden_.erase(it->second);
    por_clave_.erase(it);
    return std::nullopt;
  }
  // Splicing moves the node without invalidating the iterator kept in the map.
  orden_.splice(orden_.begin(), orden_, it->second);
  return it->second->valor;
}

void Recientes::guardar(const Clave& clave, const Ubicacion& donde, const base::Bytes& valor) {
  std::lock_guard l(m_);
  if (tope_ == 0 || valor.size() > tope_ / 4) return;  // one huge value would flush everything else
  if (const auto it = por_clave_.find(clave); it != por_clave_.end()) {
    ocupado_ -= it->second->valor.size();
    orden_.erase(it->second);
    por_clave_.erase(it);
  }
  orden_.push_front(Entrada{clave, donde, valor});
  por_clave_.emplace(clave, orden_.begin());
  ocupado_ += valor.size();
  recortar();
}

std::uint64_t Recientes::ocupado() const {
  std::lock_guard l(m_);
  return ocupado_;
}

void Recientes::recortar() {
  while (ocupado_ > tope_ && !orden_.empty()) {
    ocupado_ -= orden_.back().valor.size();
    // The map entry goes first, because its key is read from the node about to be popped.
    por_clave_.erase(orden_.back().clave);
    orden_.pop_back();
  }
}

}  // namespace dorsk_store::paquetes
