// The previous bytes of a mirror file, kept before the panel overwrites it (page saves, the
// palette, typefaces, web fonts, folder restores): under .pelmo/versions of the site folder,
// one folder per file, copies named by the millisecond of keeping, the 30 newest kept.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/resultado.hpp"
#include "pelmo_espejo/escritura.hpp"

namespace pelmo_panel {

// The folder name of a file's copies: the name without its outer "/", each character but
// ASCII letters, digits, "-" and "_" as "~" ("~" when empty), then "~" and 16 hex digits of
// the name's hash, so that "/a.b" and "/a/b" never share (and prune) one folder.
std::string clave_version(std::string_view nombre);

// Writes `previos` as the copy of the file `nombre` (its route in the mirror) and prunes its
// folder to the 30 greatest "*.html" names; gives the copy's path. No link below the site
// folder is followed. A copy already named by this millisecond is never replaced: the next
// free millisecond names it. Callers hold the panel's write lock and write nothing on failure.
base::Resultado<std::filesystem::path, std::error_code> guardar_version(
    const std::filesystem::path& sitio, std::string_view nombre, std::string_view previos,
    std::chrono::system_clock::time_point ahora = std::chrono::system_clock::now());

// The before-write step of the mirror's writing operations: keeps each file's previous bytes
// under `sitio` by its route; a copy that cannot be kept stops the operation at that file.
pelmo_espejo::AntesDeEscribir antes_de_escribir(const std::filesystem::path& sitio);

}  // namespace pelmo_panel
