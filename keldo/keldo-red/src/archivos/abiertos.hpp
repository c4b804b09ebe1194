// Files kept open for reading per thread between requests, by root and path, so that a hot file
// costs one `fstatat` per look instead of an open, a stat and a close. A held file is handed out
// only after the path is looked at again (once per `Turno` while one is open, see
// keldo_red/disco.hpp), through the root's path as it now resolves and without following any link
// below it: every directory on the way must be the very directory seen when the file was opened and
// the last component the very file held (its inode stays allocated while it is open, so its number
// names it alone). That is what opening the path beneath the root afresh would give, so the look
// needs no separate check of the root itself. A path that was replaced, removed or turned into a
// link (itself or a directory above it) drops the entry, and so does a root swapped for a folder
// without that very file. The metadata handed out is the look's, so a file written in place or
// truncated is served as it now is. Only plain paths are kept: no link, no "." or "..", a few
// directories deep at most. At most `kArchivosPorHilo` files per thread, the least recently used
// going first; a removed file's space comes back when its entry is next looked up or let go.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string_view>

#include "keldo_red/disco.hpp"

namespace keldo_red::disco::abiertos {

inline constexpr std::size_t kArchivosPorHilo = 128;

// `ruta` (leading "/" dropped) when it is a path this cache may hold.
std::optional<std::string_view> relativa_de(std::string_view ruta);

// The held file for `relativa` beneath the root directory path `raiz`, when the path still
// names it; none otherwise (a stale entry is dropped).
std::optional<Leible> buscar(std::string_view raiz, std::string_view relativa);

// Holds `archivo`, just opened from `relativa` beneath the root, when the path names it
// through directories alone; otherwise holds nothing.
void guardar(std::string_view raiz, std::string_view relativa, const Leible& archivo);

// Files held by the calling thread.
std::size_t en_hilo();

}  // namespace keldo_red::disco::abiertos
