#include "leer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/descriptor.hpp"

namespace keldo {

base::Resultado<std::string, std::string> leer_entero(const std::filesystem::path& ruta) {
  auto falla = [&] { return base::fallo(ruta.string() + ": " + std::strerror(errno)); };
  base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return falla();
  std::string contenido;
  char bufer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), bufer, sizeof bufer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return falla();
    if (n == 0) return contenido;
    contenido.append(bufer, static_cast<std::size_t>(n));
  }
}

}  // namespace keldo
