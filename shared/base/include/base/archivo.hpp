// Replacing a file that others read, so that a reader sees the old bytes or the new ones,
// never a mix, and a crash leaves no half-written file under the final name: the bytes go to
// a fresh temporary file in the same folder (created exclusively, never through a link, with
// the final mode from the start), are synced, renamed over the target, and the folder synced.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace base {

// A failed system call: what was being done, on which path, and errno.
struct ErrorSistema {
  std::string operacion;
  std::filesystem::path ruta;
  int codigo = 0;
};

std::string mensaje(const ErrorSistema& e);

Resultado<void, ErrorSistema> reemplazar_archivo(const std::filesystem::path& destino, VistaBytes contenido,
                                                 mode_t modo = 0644);

inline Resultado<void, ErrorSistema> reemplazar_archivo(const std::filesystem::path& destino,
                                                        std::string_view contenido, mode_t modo = 0644) {
  return reemplazar_archivo(destino, vista(contenido), modo);
}

// The whole file at `ruta`, read through whatever link it is; the error is errno (ENOENT
// when nothing is there).
Resultado<std::string, int> leer_archivo(const std::filesystem::path& ruta);

}  // namespace base
