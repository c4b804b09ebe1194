/*
 * Wraps the POSIX calls for reading, hashing, creating and locking so that a failure comes back as
 * a value holding the operation, the path and the errno code. Descriptors are owned by
 * `Descriptor`, so an early return closes them. The functions share no state.
 */
#include "disco.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/blake3.hpp"

namespace keldo_arbol::disco {

namespace {

// The default `errno` is evaluated at the call, so `error` must be called before another system
// call can overwrite it. A caller that has done more work since the failure passes a saved code.
template <class T = void>
::base::Resultado<T, ErrorIO> error(const char* operacion, const std::filesystem::path& ruta, int codigo = errno) {
  return ::base::fallo(ErrorIO{operacion, ruta, codigo});
}

}  // namespace

::base::Resultado<::base::Bytes, ErrorIO> leer_archivo(const std::filesystem::path& ruta) {
  ::base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return error<::base::Bytes>("no se pudo abrir", ruta);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return error<::base::Bytes>("no se pudo leer", ruta);
  ::base::Bytes datos;
  // The reported size is only a first guess; the loop reads until end of file and the last resize
  // cuts the buffer to what arrived.
  datos.resize(static_cast<std::size_t>(st.st_size));
  std::size_t leidos = 0;
  for (;;) {
    // A full buffer must grow before the next read, because a read of zero bytes returns 0 and
    // would pass for the end. A 10-byte file fills 10, grows to 4106, reads 0 and is cut back to
    // 10.
    if (leidos == datos.size()) datos.resize(datos.size() + 4096);  // the file grew
    ssize_t n = ::read(fd.get(), datos.data() + leidos, datos.size() - leidos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error<::base::Bytes>("no se pudo leer", ruta);
    if (n == 0) break;
    leidos += static_cast<std::size_t>(n);
  }
  datos.resize(leidos);
  return datos;
}

::base::Resultado<Resumen, ErrorIO> resumir_archivo(const std::filesystem::path& ruta) {
  ::base::Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return error<Resumen>("no se pudo abrir", ruta);
  ::base::blake3::Hasher hasher;
  ::base::Bytes pieza(256 * 1024);
  Resumen r;
  for (;;) {
    ssize_t n = ::read(fd.get(), pieza.data(), pieza.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error<Resumen>("no se pudo leer", ruta);
    if (n == 0) break;
    // Only the first `n` bytes are new; the rest of the buffer may still hold the previous piece.
    hasher.actualizar(::base::VistaBytes(pieza).first(static_cast<std::size_t>(n)));
    r.tamano += static_cast<std::uint64_t>(n);
  }
  r.hash = hasher.finalizar();
  return r;
}

::base::Resultado<void, ErrorIO> crear_carpetas(const std::filesystem::path& ruta) {
  std::filesystem::path actual;
  for (const auto& parte : ruta) {
    actual /= parte;
    // For "/a/b" this tries "/", "/a" and "/a/b". Creating first and examining only on failure
    // lets two processes build the same path at once: the slower one gets EEXIST and goes on.
    if (::mkdir(actual.c_str(), 0750) == 0) continue;
    int codigo = errno;
    struct stat st;
    if (codigo == EEXIST && ::stat(actual.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      codigo = ENOTDIR;
    }
    return error("no se pudo crear la carpeta", actual, codigo);
  }
  return {};
}

::base::Resultado<std::vector<std::string>, ErrorIO> listar(const std::filesystem::path& carpeta) {
  DIR* dir = ::opendir(carpeta.c_str());
  if (dir == nullptr) return error<std::vector<std::string>>("no se pudo listar", carpeta);
  std::vector<std::string> nombres;
  // `readdir` returns null both at the end and on failure, and only `errno` tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") nombres.emplace_back(n);
  }
  int codigo = errno;
  ::closedir(dir);
  if (codigo != 0) return error<std::vector<std::string>>("no se pudo listar", carpeta, codigo);
  return nombres;
}

bool es_archivo(const std::filesystem::path& ruta) {
  struct stat st;
  return ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

::base::Resultado<Cerrojo, ErrorIO> Cerrojo::tomar(const std::filesystem::path& carpeta) {
  ::base::Descriptor fd(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido()) return error<Cerrojo>("no se pudo abrir", carpeta);
  // Waits until the holder lets go; a signal that interrupts the wait just starts it again.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return error<Cerrojo>("no se pudo bloquear", carpeta);
  }
  return Cerrojo(std::move(fd));
}

}  // namespace keldo_arbol::disco
