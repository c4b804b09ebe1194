// The signed commits of a repository, each under its commit id (the signature is not hashed),
// and beside them the children index "commit_hijos": one empty row per (parent, child), a
// generation per commit ("g" + id, u64 little-endian), and "cubre" (commits stored through `put`
// while attached) and "version" (2). `put` refuses a seal that does not verify; every read
// recomputes the id of what it decodes, so damaged bytes never come back as a commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "dorsk_commit/commit.hpp"
#include "dorsk_commit/grafo.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/kv.hpp"
#include "dorsk_store/tabla.hpp"

namespace dorsk_store::commit_store {

using dorsk_commit::commit::CommitFirmado;
using format::cable::Id;
template <class T>
using Res = base::Resultado<T, StoreError>;

class KvCommitStore {
 public:
  explicit KvCommitStore(tabla::Tabla commits) : commits_(std::move(commits)) {}
  // Over the named tree of an old-layout store ("commits"); no children index yet.
  static Res<KvCommitStore> open_tree(kv::Antigua& antigua, std::string_view nombre);
  static KvCommitStore sobre_paquetes(std::shared_ptr<paquetes::Paquetes> paquetes);
  // Attaches "commit_hijos"; on an empty commit table writes "cubre" = 0 and "version" = 2
  // (failures ignored). Cannot fail.
  KvCommitStore con_hijos(kv::Arbol hijos) &&;

  // Its id. A commit already stored writes nothing. A seal that does not verify is refused
  // with `FirmaInvalida`.
  Res<Id> put(const CommitFirmado& commit) const;
  // None when no record has the id; "commit corrupto" when it does not decode,
  // `HashInconsistente` when it decodes to another commit.
  Res<std::optional<CommitFirmado>> get(const Id& id) const;
  // `get` with every failure read as none.
  std::optional<CommitFirmado> obtener(const Id& id) const;
  // Ids whose hexadecimal form begins with `prefijo`, ascending, at most `limite`.
  Res<std::vector<Id>> con_prefijo(std::string_view prefijo, std::size_t limite) const;
  // Every loadable commit; one undecodable record fails the whole load.
  Res<dorsk_commit::grafo::GrafoCommits> cargar_grafo() const;
  // `dorsk_commit::grafo::FuenteCommits`: the stored parents, or none.
  std::optional<std::vector<Id>> padres_de(const Id& id) const;

  const tabla::Tabla& tabla() const { return commits_; }
  const std::optional<kv::Arbol>& hijos() const { return hijos_; }

 private:
  tabla::Tabla commits_;
  std::optional<kv::Arbol> hijos_;
};

Res<void> anotar_gen(const kv::Arbol& hijos, const Id& id, std::uint64_t generacion);
// 0 when absent, not 8 bytes, or unreadable.
std::uint64_t cubre(const kv::Arbol& hijos);
// None when absent, not 8 bytes, or unreadable.
std::optional<std::uint64_t> gen_de(const kv::Arbol& hijos, const Id& id);

}  // namespace dorsk_store::commit_store
