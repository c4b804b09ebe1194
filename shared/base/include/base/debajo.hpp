// Paths reached beneath a folder without ever leaving it: the one resolver for folders whose
// content others chose (a web root, a site folder that a proposal or an absorbed site filled),
// so that no link placed there makes a reader or a writer reach the rest of the machine.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/descriptor.hpp"
#include "base/resultado.hpp"

namespace base::debajo {

// A path opened beneath a root, with the metadata read from the open descriptor.
struct Abierto {
  Descriptor fd;
  struct ::stat metadatos {};
};

// Opens `ruta` beneath the directory `raiz` (an open directory descriptor). Leading "/" are
// dropped, "." and ".." that stay inside are allowed, links are followed while they stay
// inside (absolute ones included, when they point below the root's canonical path, which
// `raiz_real` gives when asked, none when unknown). `flags` are open(2) flags (O_PATH to look,
// O_RDONLY to read). Errors are errno values; leaving the root is EXDEV.
// The kernel resolves the path (openat2, RESOLVE_BENEATH) where it can; absolute links, and
// kernels without openat2, take a walk of one O_NOFOLLOW open per component.
using RaizReal = std::function<std::optional<std::string>()>;
Resultado<Abierto, int> confinar(int raiz, const RaizReal& raiz_real, std::string_view ruta, int flags);
// The walk alone, as used without openat2.
Resultado<Abierto, int> confinar_caminando(int raiz, const RaizReal& raiz_real, std::string_view ruta, int flags);

// `ruta`, a path at or below the folder `carpeta` as written (a name joined onto it), opened
// beneath `carpeta` as `confinar` does (a path written below the real path of `carpeta` counts
// too); a path written elsewhere is EXDEV.
Resultado<Abierto, int> abrir(const std::filesystem::path& carpeta, const std::filesystem::path& ruta, int flags);

}  // namespace base::debajo
