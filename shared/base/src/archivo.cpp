#include "base/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/aleatorio.hpp"
#include "base/codificacion.hpp"
#include "base/descriptor.hpp"

namespace base {

std::string mensaje(const ErrorSistema& e) {
  std::string s = e.operacion;
  if (!e.ruta.empty()) s += " " + e.ruta.string();
  s += ": ";
  s += std::strerror(e.codigo);
  return s;
}

namespace {

Resultado<void, ErrorSistema> error(std::string operacion, const std::filesystem::path& ruta) {
  return fallo(ErrorSistema{std::move(operacion), ruta, errno});
}

std::string sufijo_aleatorio() {
  std::uint8_t r[8];
  llenar_aleatorio(r);
  return hex(r);
}

}  // namespace

Resultado<void, ErrorSistema> reemplazar_archivo(const std::filesystem::path& destino, VistaBytes contenido,
                                                 mode_t modo) {
  std::filesystem::path carpeta = destino.parent_path();
  if (carpeta.empty()) carpeta = ".";
  std::filesystem::path temporal;
  int fd = -1;
  // A name clash with another writer is not an error: draw another name.
  for (int intento = 0; fd < 0 && intento < 16; ++intento) {
    temporal = carpeta / ("." + destino.filename().string() + ".tmp-" + sufijo_aleatorio());
    fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
    if (fd < 0 && errno != EEXIST) return error("no se pudo crear", temporal);
  }
  if (fd < 0) return error("no se pudo crear", temporal);
  Descriptor archivo(fd);

  auto abandonar = [&](const char* operacion) {
    int codigo = errno;
    ::unlink(temporal.c_str());
    errno = codigo;
    return error(operacion, temporal);
  };

  // The umask may have narrowed the mode given to open; the caller's mode is the contract.
  if (::fchmod(fd, modo) != 0) return abandonar("no se pudo cambiar el modo de");
  const std::uint8_t* p = contenido.data();
  std::size_t falta = contenido.size();
  while (falta > 0) {
    ssize_t n = ::write(fd, p, falta);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandonar("no se pudo escribir");
    }
    p += n;
    falta -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandonar("no se pudo sincronizar");
  if (::close(archivo.soltar()) != 0) return abandonar("no se pudo cerrar");
  if (::rename(temporal.c_str(), destino.c_str()) != 0) return abandonar("no se pudo reemplazar");

  Descriptor dir(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return error("no se pudo abrir la carpeta", carpeta);
  if (::fsync(dir.get()) != 0) return error("no se pudo sincronizar la carpeta", carpeta);
  return {};
}

Resultado<std::string, int> leer_archivo(const std::filesystem::path& ruta) {
  Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return fallo(errno);
  std::string texto;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fallo(errno);
    if (n == 0) return texto;
    texto.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace base
