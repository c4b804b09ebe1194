// `pelmo preview`: the site built into a numbered folder, served over plain HTTP by the web
// server's serving library, and rebuilt whenever the polled fingerprint of the site folder
// changes. Build folders live in a private folder made by `mkdtemp` (mode 0700) under the
// system's temporary directory, removed at exit. A failed rebuild prints its message and
// leaves the last good build served; its own folder is removed at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/resultado.hpp"
#include "keldo_core/modelo.hpp"

namespace pelmo::vista {

// Runs until SIGINT or SIGTERM; fails only when the first build or the server's start does.
base::Resultado<void, std::string> vista_previa(const std::filesystem::path& sitio, const std::string& escucha);

// Builds the site, drafts included, into `<raiz>/<n>`; defects are printed on the way.
base::Resultado<std::filesystem::path, std::string> reconstruir(const std::filesystem::path& raiz,
                                                                const std::filesystem::path& sitio, uint64_t n);

// One plain listener on `escucha`, one site for every name serving `carpeta` as files.
keldo_core::modelo::Config configuracion(const std::string& escucha, const std::filesystem::path& carpeta);

// Sum over every file below `carpeta` (names starting with "." skipped, folders and files
// alike; links not followed) of its mtime in nanoseconds XOR its size rotated left by 17.
// Order-free; unreadable entries are skipped.
uint64_t huella_fechas(const std::filesystem::path& carpeta);

}  // namespace pelmo::vista
