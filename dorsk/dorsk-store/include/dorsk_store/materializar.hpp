// Writing a stored tree out to a folder, the inverse of the snapshot: subtrees as folders,
// files and executables (0755 added) with their contents, links with their targets, and each
// conflicted entry as one text file holding the best merge on offer.
//
// Trees may come from outside (proposals), so the writing never leaves the folder: it works
// relative to directory descriptors, never follows a link below the destination (whether it was
// there before or made by the same tree), creates new files exclusively, and refuses a tree
// holding two entries of one name or a name that is not one path component. Files and folders
// the tree does not name are left in place. The first error stops; what was written stays.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/bytes.hpp"
#include "base/resultado.hpp"
#include "dorsk_merge/rotulos.hpp"
#include "dorsk_store/error.hpp"
#include "dorsk_store/objeto_store.hpp"

namespace dorsk_store::arbol_fs {

// Creates `destino` and its missing parents, then writes tree `arbol` into it.
base::Resultado<void, StoreError> materializar_arbol(const objeto_store::KvObjetoStore& store, const format::cable::Id& arbol,
                                                     const std::filesystem::path& destino);

// The content of a conflicted entry named `nombre`: for two sides over at most one base, their
// three-way merge with labelled blocks (structural when the extension names a language and all
// three parse, else by lines); otherwise, or when a side is not readable UTF-8 text, the first
// side (invalid UTF-8 replaced).
base::Resultado<base::Bytes, StoreError> materializar_conflicto(
    const objeto_store::KvObjetoStore& store, const format::cable::Id& conflicto, std::string_view nombre,
    const dorsk_merge::Rotulos& rotulos = dorsk_merge::Rotulos::por_defecto());

}  // namespace dorsk_store::arbol_fs
