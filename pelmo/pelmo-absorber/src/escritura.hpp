// How both absorption modes write: into a target folder that was absent or empty, every file
// whole, its parent folders made as needed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "pelmo_core/mensaje.hpp"

namespace pelmo_absorber {

// `dir` when it is a folder, else its nearest ancestor that is ("." for a relative path none of
// whose folders is there yet): where the copy's file system can be reached before `dir` exists.
std::filesystem::path carpeta_existente(const std::filesystem::path& dir);
// The path as shown in messages (invalid UTF-8 replaced).
std::string visible(const std::filesystem::path& p);
// The file written whole; "PARENT: error" or "FILE: error" on failure.
base::Resultado<void, std::string> escribir(const std::filesystem::path& archivo, std::string_view bytes);

// Why one copied file among many was not written: the text of `escribir`, and whether the path
// is what the file system refuses (a name too long or that it cannot hold, a file where a
// folder must be or the other way round). Such a file is one failure of the copy; a file
// system that fails (full, read-only, an I/O error) ends it.
struct NoEscrito {
  std::string texto;
  bool por_la_ruta = false;
};
base::Resultado<void, NoEscrito> escribir_copia(const std::filesystem::path& archivo, std::string_view bytes);
// An existing folder must be empty (a hidden file counts); one that does not exist is fine. A
// folder that still holds the mark of `empezar` was left by a run that stopped midway: it is
// emptied and accepted.
base::Resultado<void, pelmo_core::Mensaje> revisar_destino(const std::filesystem::path& dir);
// Creates `dir` (with its parents) and marks it as being written: until `terminar` removes the
// mark, everything in it belongs to an absorption that may have stopped midway.
base::Resultado<void, std::string> empezar(const std::filesystem::path& dir);
base::Resultado<void, std::string> terminar(const std::filesystem::path& dir);

}  // namespace pelmo_absorber
