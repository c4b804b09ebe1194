#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.hpp"
#include "pelmo_panel/auth.hpp"

namespace pelmo_panel::auth {

base::Resultado<void, Usuarios::FalloCambio> Usuarios::cambiar(const std::filesystem::path& ruta,
                                                               const Cambio& cambio) {
  using Paso = FalloCambio::Paso;
  // The folder, not the file: the file is replaced by a rename, so a lock on it would guard
  // an inode that the next writer no longer opens.
  const std::filesystem::path carpeta = ruta.has_parent_path() ? ruta.parent_path() : std::filesystem::path(".");
  base::Descriptor fd(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(FalloCambio{Paso::Escritura, carpeta.string() + ": " + std::strerror(errno)});
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return base::fallo(FalloCambio{Paso::Escritura, carpeta.string() + ": " + std::strerror(errno)});
  }
  auto usuarios = leer(ruta);
  if (!usuarios) return base::fallo(FalloCambio{Paso::Lectura, std::move(usuarios).error()});
  if (auto r = cambio(*usuarios); !r) return base::fallo(FalloCambio{Paso::Cambio, std::move(r).error()});
  if (auto r = usuarios->escribir(ruta); !r) return base::fallo(FalloCambio{Paso::Escritura, std::move(r).error()});
  return {};  // closing the descriptor releases the lock
}

}  // namespace pelmo_panel::auth
