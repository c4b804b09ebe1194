// Writing history. A history directory holds the repository "repo" and the encrypted key file
// "keypair" of the repository's own key pair. Recording a commit hashes the site folder,
// refuses while a file the parent left in conflict still holds its conflict block, signs the
// commit with the user's key pair, stores it, moves the branch (and HEAD), logs the operation
// and flushes. Callers serialize recordings on one repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dorsk_core/identity.hpp"
#include "dorsk_vista/base.hpp"

namespace dorsk_vista::commit {

using base::Id;
using base::PersistentRepo;
using base::Res;

struct Versionado {
  std::string rama;  // the branch that now points at `id`
  Id id{};
  Id arbol{};
  dorsk_core::identity::ClavePublica autor{};
  std::uint64_t padres = 0;  // 0 for the repository's first commit, else 1
};

// Creates the history directory `dir` (0700; it may exist when empty): a new key pair sealed
// under `passphrase` in "keypair" (0600), a new repository "repo" whose replica id is the
// key's first 8 bytes little-endian, and an "init" log entry. Gives the public key.
Res<dorsk_core::identity::ClavePublica> iniciar(const std::filesystem::path& dir, std::string_view passphrase);

// Records the folder `dir` as a commit on `rama` (the current branch when none; HEAD then names
// it). Its parent is `padre` when given (it must be stored), else the branch's tip, else the
// current branch's tip (a new branch starts from the current commit).
Res<Versionado> versionar_sobre(const PersistentRepo& repo, const dorsk_core::identity::Keypair& par,
                                const std::filesystem::path& dir, std::string_view mensaje,
                                const std::optional<std::string>& rama, const std::optional<Id>& padre);
// On the current branch, after its tip.
Res<Versionado> versionar_con(const PersistentRepo& repo, const dorsk_core::identity::Keypair& par,
                              const std::filesystem::path& dir, std::string_view mensaje);
// `versionar_con` with the folder's tree `arbol` just taken by `snapshot_work` on this
// repository (so against the current tip's tree), the folder not walked a second time.
Res<Versionado> versionar_arbol(const PersistentRepo& repo, const dorsk_core::identity::Keypair& par,
                                const std::filesystem::path& dir, const Id& arbol, std::string_view mensaje);

}  // namespace dorsk_vista::commit
