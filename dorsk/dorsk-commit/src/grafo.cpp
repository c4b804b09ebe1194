/*
 * Stores commits by id once their parents are present, and lists them by repeatedly taking a ready
 * commit and releasing its children.
 */
#include "dorsk_commit/grafo.hpp"

#include <set>
#include <utility>

namespace dorsk_commit::grafo {

base::Resultado<Id, ErrorGrafo> GrafoCommits::agregar(CommitFirmado firmado) {
  const commit::Commit& c = firmado.commit;
  if (c.version != 1 && c.version != 2) return base::fallo(ErrorGrafo::VersionDesconocida);
  for (const Id& p : c.padres) {
    if (!commits_.contains(p)) return base::fallo(ErrorGrafo::PadreAusente);
  }
  // Must come before the move below, which empties `firmado`.
  Id id = firmado.id();
  commits_.try_emplace(id, std::move(firmado));
  return id;
}

std::optional<std::vector<Id>> GrafoCommits::orden_topologico() const {
  std::map<Id, std::size_t> pendientes;
  std::map<Id, std::vector<Id>> hijos;
  for (const auto& [id, firmado] : commits_) {
    // A parent listed twice counts twice here and adds two entries to `hijos`, so the count still
    // reaches zero.
    pendientes[id] = firmado.commit.padres.size();
    for (const Id& p : firmado.commit.padres) hijos[p].push_back(id);
  }
  // Ordered by time, then id, so the first element is the next to place.
  std::set<std::pair<std::uint64_t, Id>> listos;
  for (const auto& [id, n] : pendientes) {
    if (n == 0) listos.emplace(commits_.at(id).commit.tiempo, id);
  }
  std::vector<Id> orden;
  orden.reserve(commits_.size());
  while (!listos.empty()) {
    const Id id = listos.begin()->second;
    listos.erase(listos.begin());
    orden.push_back(id);
    auto h = hijos.find(id);
    if (h == hijos.end()) continue;
    for (const Id& hijo : h->second) {
      if (--pendientes[hijo] == 0) listos.emplace(commits_.at(hijo).commit.tiempo, hijo);
    }
  }
  // A commit whose count never reached zero is missing from `orden`, so the sizes differ.
  if (orden.size() != commits_.size()) return std::nullopt;
  return orden;
}

}  // namespace dorsk_commit::grafo
