// Single files out of the history: a path's content in a stored tree (to restore a file from a
// chosen commit), and the versions of one file along the current branch, newest first, each at
// the commit that made it: the oldest commit of a stretch in which the file kept one content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "dorsk_commit/commit.hpp"
#include "dorsk_vista/base.hpp"

namespace dorsk_vista::archivo {

using base::Id;

struct TocoArchivo {
  Id commit{};
  dorsk_commit::commit::Clave autor{};
  std::optional<std::string> apodo;  // the author key's petname in the repository
  std::uint64_t momento = 0;         // the commit time
  std::string resumen;               // the first line of the message
  std::optional<Id> blob;            // the file's content id in that commit

  friend bool operator==(const TocoArchivo&, const TocoArchivo&) = default;
};

// The bytes as UTF-8 (invalid sequences become U+FFFD), every leading "./" removed and every
// backslash made "/". Nothing else changes ("..", a leading or doubled "/" stay).
std::string ruta_canonica(std::string_view ruta);

// The blob of the plain or executable file at `ruta` ("/"-separated, taken as is: an empty
// component matches nothing), or none.
std::optional<Id> blob_en_arbol(const dorsk_store::objeto_store::KvObjetoStore& objetos, const Id& arbol,
                                std::string_view ruta);

// The file's content at `ruta` in the tree, its pieces joined; none when anything is missing.
std::optional<::base::Bytes> contenido_en(const base::PersistentRepo& repo, const Id& arbol, std::string_view ruta);

// The versions of the file at `ruta` (as the system gave it; normalized here) along the current
// branch of the history directory `dir`, newest first, at most `limite` (0: all). A branch
// without commits gives none; an unreadable commit is passed over; an unreadable tree counts as
// one without the file.
base::Res<std::vector<TocoArchivo>> historia_archivo(const std::filesystem::path& dir, std::string_view ruta,
                                                     std::size_t limite);
// The same on a repository already open.
base::Res<std::vector<TocoArchivo>> historia_archivo(const base::PersistentRepo& repo, std::string_view ruta,
                                                     std::size_t limite);

}  // namespace dorsk_vista::archivo
