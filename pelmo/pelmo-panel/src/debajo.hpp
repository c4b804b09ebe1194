// Mirror files read and replaced beneath their folder: the kernel resolves the path without
// ever leaving the folder (a link that leads out is an error, EXDEV), so what an absorbed
// site placed in its folder can never make the panel read or write elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace pelmo_panel::debajo {

// The whole regular file `archivo` (a path below `carpeta`), of at most `base::kTopeArchivoDeSitio`
// bytes; a FIFO or device is refused (EINVAL) without waiting. Errors are errno values.
base::Resultado<std::string, int> leer(const std::filesystem::path& carpeta, const std::filesystem::path& archivo);

// Replaces `archivo` (below `carpeta`) with `nuevo`: written to "<file>.pelmo-tmp" in the
// file's own folder (opened beneath `carpeta`), synced, renamed over the file, which replaces a
// link there instead of writing through it. On failure the temporary file is gone; the text is
// the system's.
base::Resultado<void, std::string> reemplazar(const std::filesystem::path& carpeta,
                                              const std::filesystem::path& archivo, std::string_view nuevo);

// 64 lowercase hex digits of the BLAKE3 of `bytes`: the digest an editor's save compares.
std::string huella(std::string_view bytes);

}  // namespace pelmo_panel::debajo
