// `pelmo backup` and `pelmo restore`: run the backup library and print what it did, one
// line for the whole, one per role, the root; a restore ends with the `panel` command that
// runs on what it restored. Failures come back as one message in the user's language.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/resultado.hpp"
#include "pelmo_publicar/respaldo.hpp"

namespace pelmo::respaldo {

base::Resultado<void, std::string> respaldar(const pelmo_publicar::respaldo::Piezas& piezas,
                                             const std::filesystem::path& archivo);
// Without `dir` only checks (`--check`).
base::Resultado<void, std::string> restaurar(const std::filesystem::path& archivo,
                                             const std::optional<std::filesystem::path>& dir, bool revisar);

// The failure's catalog message with its arguments.
std::string falla(const pelmo_publicar::respaldo::Falla& f);
// Prints one indented line per role.
void piezas(const pelmo_publicar::respaldo::Informe& informe);
// The number of records and their megabytes with one decimal.
std::pair<std::string, std::string> totales(const pelmo_publicar::respaldo::Informe& informe);

}  // namespace pelmo::respaldo
