/*
 * Keeps, per email and behind one mutex, the times accepted within a sliding window of kVentana,
 * and refuses more than kTope of them.
 */
#include <algorithm>

#include "pelmo_panel/comentarios.hpp"

namespace pelmo_panel::comentarios {

bool Ritmo::tomar(const std::string& email, Reloj::time_point ahora) {
  std::lock_guard l(m_);
  auto& vistos = aceptados_[email];
  while (!vistos.empty() && ahora - vistos.front() >= kVentana) vistos.pop_front();
  if (vistos.size() >= kTope) return false;
  vistos.push_back(ahora);
  return true;
}

void Ritmo::devolver(const std::string& email, Reloj::time_point cuando) {
  std::lock_guard l(m_);
  const auto it = aceptados_.find(email);
  if (it == aceptados_.end()) return;
  auto& vistos = it->second;
  // Matches by equality, so cuando must be the very time point given to tomar.
  if (const auto v = std::find(vistos.begin(), vistos.end(), cuando); v != vistos.end()) vistos.erase(v);
  if (vistos.empty()) aceptados_.erase(it);
}

}  // namespace pelmo_panel::comentarios
