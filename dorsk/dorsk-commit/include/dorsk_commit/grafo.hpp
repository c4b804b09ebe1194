// The loaded history: signed commits by id, each added only after all of its parents, and a
// deterministic topological order (parents first; among the ready, oldest time, then smaller id).
#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <vector>

#include "base/resultado.hpp"
#include "dorsk_commit/commit.hpp"

namespace dorsk_commit::grafo {

using commit::CommitFirmado;
using commit::Id;

// A source of parents for history walks, bound statically: `padres_de(id)` gives the stored
// parents, or nothing for an unknown commit or a failing source.
template <class F>
concept FuenteCommits = requires(const F& fuente, const Id& id) {
  { fuente.padres_de(id) } -> std::same_as<std::optional<std::vector<Id>>>;
};

enum class ErrorGrafo {
  VersionDesconocida,  // neither 1 nor 2
  PadreAusente,        // a parent is not in the graph yet
};

class GrafoCommits {
 public:
  // The commit's id; a commit already present keeps its stored entry. On error the graph is
  // unchanged.
  base::Resultado<Id, ErrorGrafo> agregar(CommitFirmado firmado);

  // Every id, parents before children; nothing when some commit can never be placed.
  std::optional<std::vector<Id>> orden_topologico() const;

  const std::map<Id, CommitFirmado>& commits() const { return commits_; }

 private:
  std::map<Id, CommitFirmado> commits_;
};

}  // namespace dorsk_commit::grafo
