// How the design mirror's writing operations (restore, colour change, family change, web
// fonts) change a file: the caller's before-write function first sees an existing file's route
// and current bytes, so that every change can be undone; then the new bytes go to the file's
// path with its extension replaced by "pelmo-tmp" and are renamed over it, so that neither a
// reader nor a crash ever finds a half-written file under its name.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.hpp"
#include "base/resultado.hpp"

namespace pelmo_espejo {

// An input/output failure of a writing operation, as its text.
struct ErrorES {
  std::string texto;
};
inline const std::string& mensaje(const ErrorES& e) { return e.texto; }

// Called with a file's route and current content just before the file is overwritten or
// removed; an error stops the operation at that file.
using AntesDeEscribir = std::function<base::Resultado<void, ErrorES>(std::string_view ruta, std::string_view actual)>;

// "site.css" → "site.pelmo-tmp", "LEEME" → "LEEME.pelmo-tmp".
std::filesystem::path temporal_de(const std::filesystem::path& archivo);

// Writes `nuevo` as the whole of `archivo`, a path at or below the folder `carpeta`, through its
// temporary name (synced, then renamed), creating the folders above it; an existing file keeps
// its permissions. Every folder is made or opened beneath `carpeta` (`base/debajo.hpp`): a link
// that leads out of it is an error, and a link at the file's own name is replaced, never written
// through, so nothing outside `carpeta` is ever written.
base::Resultado<void, ErrorES> escribir(const std::filesystem::path& carpeta, const std::filesystem::path& archivo,
                                        std::string_view nuevo);

// `escribir`, after `antes(ruta, *actual)` when the file exists and holds `actual`.
base::Resultado<void, ErrorES> reescribir(const std::filesystem::path& carpeta, const std::filesystem::path& archivo,
                                          std::string_view ruta, std::optional<std::string_view> actual,
                                          std::string_view nuevo, const AntesDeEscribir& antes);

// The folder that holds `archivo` (a path below `carpeta`), made with its missing parents and
// opened (O_PATH) beneath `carpeta`, as `escribir` does.
base::Resultado<base::Descriptor, ErrorES> carpeta_debajo(const std::filesystem::path& carpeta,
                                                          const std::filesystem::path& archivo);

// Deletes `archivo` (a path at or below `carpeta`) in its folder opened beneath `carpeta`.
base::Resultado<void, ErrorES> quitar(const std::filesystem::path& carpeta, const std::filesystem::path& archivo);

// The error of a failed system call on `ruta` (errno taken now).
ErrorES error_de_sistema(std::string_view operacion, const std::filesystem::path& ruta);

}  // namespace pelmo_espejo
