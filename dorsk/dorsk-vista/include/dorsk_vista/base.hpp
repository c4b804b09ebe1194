// The shared base of the views through which the panel uses its history repository: opening
// the repository of a history directory ("repo" inside it), resolving commit references, the
// current branch and its tree, the snapshot of the site folder under its ignore rules, and the
// operation-log entry that follows a change. Plain blocking calls; no locks, no threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/resultado.hpp"
#include "dorsk_store/arbol_fs.hpp"
#include "dorsk_store/repo.hpp"
#include "dorsk_vista/error.hpp"
#include "format/cable.hpp"

namespace dorsk_vista::base {

using dorsk_store::arbol_fs::ConteoArbol;
using dorsk_store::repo::PersistentRepo;
using format::cable::Id;
template <class T>
using Res = ::base::Resultado<T, VistaError>;

// Opens (creating when missing) the repository "repo" of the history directory `dir`.
Res<PersistentRepo> abrir(const std::filesystem::path& dir);

// No reference: the tip of the current branch (`RamaSinCommits` without one). A reference is a
// hexadecimal prefix of a commit id in either case (branch names are not references); when
// two commits share it, the first in topological order wins. No match, or a text that is no
// such prefix: "io: ningún commit empieza con «prefix»" with the prefix lower-cased.
Res<Id> resolver_commit(const PersistentRepo& repo, const std::optional<std::string_view>& referencia);
// The current branch ("principal" without HEAD) and its tip.
Res<std::pair<std::string, Id>> tip_actual(const PersistentRepo& repo);
// The tree of the current branch's tip; none on any failure.
std::optional<Id> arbol_de_la_cabeza(const PersistentRepo& repo);

// Hashes the folder into the repository against the current tree, or against `base`. Left
// out: ".git" and ".dorsk" at any depth, and what the folder's ".gitignore" files ignore unless
// the base tree already tracks it.
Res<std::pair<Id, ConteoArbol>> snapshot_work(const PersistentRepo& repo, const std::filesystem::path& dir);
Res<std::pair<Id, ConteoArbol>> snapshot_work_sobre(const PersistentRepo& repo, const std::filesystem::path& dir,
                                                    const std::optional<Id>& base);

// Logs an operation with the references as they are now; never fails (a change that was stored
// stays stored without its entry).
void registrar_op_con(const PersistentRepo& repo, std::string_view descripcion, const std::optional<Id>& working_copy);

// The text before the first line feed, without surrounding Unicode white space.
std::string_view primera_linea(std::string_view texto);
std::uint64_t unix_now_secs();
std::string hex32(const Id& id);

// The paths of the base tree of one snapshot, each directory read at most once. One thread.
class Rastreados {
 public:
  using Entradas = std::map<std::string, Id, std::less<>>;

  Rastreados(const PersistentRepo& repo, std::optional<Id> arbol) : repo_(repo), arbol_(arbol) {}
  // Whether the base tree has an entry (of any kind) at `ruta`.
  bool tiene(std::string_view ruta);
  // The entries of the directory at `dir` ("" the root) by name, or none when the base has no
  // such readable tree.
  std::shared_ptr<const Entradas> entradas(std::string_view dir);

 private:
  const PersistentRepo& repo_;
  std::optional<Id> arbol_;
  std::map<std::string, std::shared_ptr<const Entradas>, std::less<>> cache_;
};

}  // namespace dorsk_vista::base
