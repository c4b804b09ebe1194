// Whole files: reading one, and replacing a file that others read, so that a reader sees the old bytes or the new ones,
// never a mix, and a crash leaves no half-written file under the final name: the bytes go to
// a fresh temporary file in the same folder (created exclusively, never through a link, with
// the final mode from the start), are synced, renamed over the target, and the folder synced.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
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

// The whole content of a file (following links), read without copying as it grows.
Resultado<Bytes, ErrorSistema> leer_archivo(const std::filesystem::path& ruta);

// The same for a regular file only, opened without blocking: a FIFO or a device planted under
// the name is refused (EINVAL, operation "abrir (no es un archivo común)"), never waited on.
Resultado<Bytes, ErrorSistema> leer_archivo_comun(const std::filesystem::path& ruta);

// Several files that belong together (a certificate and its key): every temporary file is
// written and synced before the first rename, so a failure while writing leaves every target
// as it was. The renames themselves follow in order.
struct Reemplazo {
  std::filesystem::path destino;
  VistaBytes contenido;
  mode_t modo = 0644;
};
Resultado<void, ErrorSistema> reemplazar_archivos(std::span<const Reemplazo> archivos);

}  // namespace base
