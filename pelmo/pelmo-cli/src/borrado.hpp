// Deleting what the installer made without ever following a symbolic link: the folders above
// a path are opened one by one from "/" with O_NOFOLLOW, and a tree is emptied through the
// descriptors of its folders, so a link planted inside (service users own the data folders)
// is removed as a link and never leads outside. Failures are errno values.
#pragma once

#include <filesystem>

#include "base/descriptor.hpp"
#include "base/resultado.hpp"

namespace pelmo::servidor {

// Whether anything is at `ruta`, a dangling link included.
bool existe(const std::filesystem::path& ruta);

// The folder at the absolute path `carpeta`, reached without following a link.
base::Resultado<base::Descriptor, int> abrir_sin_enlaces(const std::filesystem::path& carpeta);

// Deletes the file or link at `ruta`; a folder there is refused (EISDIR).
base::Resultado<void, int> borrar_archivo(const std::filesystem::path& ruta);

// Deletes `ruta` and everything below it; a link at `ruta` is deleted as a link. Goes on past
// an entry it cannot delete and reports the first failure.
base::Resultado<void, int> borrar_arbol(const std::filesystem::path& ruta);

}  // namespace pelmo::servidor
