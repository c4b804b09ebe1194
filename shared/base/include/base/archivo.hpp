// Whole files: reading one, and replacing a file that others read, so that a reader sees the old bytes or the new ones,
// never a mix, and a crash leaves no half-written file under the final name: the bytes go to
// a fresh temporary file in the same folder (created exclusively, never through a link, with
// the final mode from the start), are synced, renamed over the target, and the folder synced.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// Whether a link as the last component of a path is followed (a configured file may well be a
// link) or refused with ELOOP (a path that outside content chose must not lead elsewhere).
enum class Enlaces { Seguir, Rechazar };

// The whole content of a regular file of at most `tope` bytes. Anything else is refused before a
// byte is read and without waiting: the file is opened non-blocking, so a FIFO never waits for a
// writer; a folder gives EISDIR, a FIFO, device or socket EINVAL, a larger file EFBIG (also one
// that grows past `tope` while it is read). Errors carry the path and errno, as `leer_archivo`.
Resultado<Bytes, ErrorSistema> leer_archivo_regular(const std::filesystem::path& ruta, std::size_t tope,
                                                    Enlaces enlaces = Enlaces::Seguir);

// The same for the entry `nombre` of the open folder `carpeta`, never through a link (ELOOP):
// for files that outside content placed, read only where they lie.
Resultado<Bytes, ErrorSistema> leer_archivo_regular_en(int carpeta, const std::filesystem::path& nombre,
                                                       std::size_t tope);

// The same for `ruta`, a path at or below the folder `carpeta` as written (a site folder, whose
// content others may have chosen): reached without leaving `carpeta` (`base/debajo.hpp`), so a
// link leading out is refused (EXDEV) while one that stays inside is followed. The one reader of
// a site's files.
Resultado<Bytes, ErrorSistema> leer_archivo_debajo(const std::filesystem::path& carpeta,
                                                   const std::filesystem::path& ruta, std::size_t tope);

// The bound for a site file read whole (a page, an entry, a template, a site or redirects file):
// far above any real one, low enough that no file can take the memory.
inline constexpr std::size_t kTopeArchivoDeSitio = std::size_t{256} << 20;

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
