// A mirror folder made equal to a published version of its files: every file of the version
// that differs from the folder's is written, every walked file the version lacks is removed,
// each one shown first to the caller's before-write function so that the restore can be undone.
// What the walk leaves out (".pelmo", "_" names, "pelmo.toml") is never touched.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_espejo/escritura.hpp"

namespace pelmo_espejo::restaurar {

// One file of a version: its route and bytes.
using ArchivoVersion = std::pair<std::string, std::string>;

struct Restaurado {
  std::vector<std::string> escritos;  // in the version's order
  std::vector<std::string> quitados;  // in walk order
};

// Where the route's file belongs: below the root, or below `medios` for "/media/..." when that
// is a folder outside the root. None for "/", "." or ".." pieces, excluded names and
// backslashes.
std::optional<std::filesystem::path> en_disco(const std::filesystem::path& raiz,
                                              const std::optional<std::filesystem::path>& medios,
                                              std::string_view ruta);

// A route `en_disco` refuses stops everything before any change ("<route>: la ruta no cae
// adentro de la carpeta"); any later failure stops at that file, earlier changes staying.
// "/pelmo-forms.json" is only kept, never created.
base::Resultado<Restaurado, ErrorES> restaurar(const std::filesystem::path& raiz,
                                               const std::optional<std::filesystem::path>& medios,
                                               std::span<const ArchivoVersion> version, const AntesDeEscribir& antes);

}  // namespace pelmo_espejo::restaurar
