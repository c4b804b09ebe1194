/*
 * Reads, replaces and digests files addressed by a path below a folder. Both the read and the
 * folder opening go through the beneath-the-folder helpers of base, and reemplazar then works only
 * relative to the folder descriptor it got, so its later steps do not resolve the path again.
 */
#include "debajo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/archivo.hpp"
#include "base/blake3.hpp"
#include "base/codificacion.hpp"
#include "base/debajo.hpp"
#include "base/descriptor.hpp"

namespace pelmo_panel::debajo {

namespace {

namespace fs = std::filesystem;

// `archivo` opened beneath `carpeta` with `flags`.
base::Resultado<base::Descriptor, int> abrir_bajo(const fs::path& carpeta, const fs::path& archivo, int flags) {
  auto abierto = base::debajo::abrir(carpeta, archivo, flags);
  if (!abierto) return base::fallo(abierto.error());
  return std::move(abierto->fd);
}

}  // namespace

base::Resultado<std::string, int> leer(const fs::path& carpeta, const fs::path& archivo) {
  auto bytes = base::leer_archivo_debajo(carpeta, archivo, base::kTopeArchivoDeSitio);
  if (!bytes) return base::fallo(bytes.error().codigo);
  return std::string(base::como_texto(*bytes));
}

base::Resultado<void, std::string> reemplazar(const fs::path& carpeta, const fs::path& archivo, std::string_view nuevo) {
  const auto texto = [](int e) { return std::system_category().message(e); };
  auto dir = abrir_bajo(carpeta, archivo.parent_path(), O_RDONLY | O_DIRECTORY);
  if (!dir) return base::fallo(texto(dir.error()));
  const std::string nombre = archivo.filename().string();
  const std::string temporal = nombre + ".pelmo-tmp";
  // An existing regular file hands its permission bits on to the replacement; a missing file, or a
  // link, gets 0644.
  mode_t modo = 0644;
  struct ::stat st {};
  if (::fstatat(dir->get(), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    modo = st.st_mode & 07777;
  ::unlinkat(dir->get(), temporal.c_str(), 0);  // a leftover of a crash
  base::Descriptor f(::openat(dir->get(), temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo));
  if (!f.valido()) return base::fallo(texto(errno));
  // Cleared so that a failure which sets no errno is reported as EIO instead of some stale error.
  errno = 0;
  const bool escrito = base::escribir_todo(f.get(), nuevo) && ::fsync(f.get()) == 0;
  int e = errno != 0 ? errno : EIO;
  if (escrito && ::renameat(dir->get(), temporal.c_str(), dir->get(), nombre.c_str()) == 0) return {};
  // After a good write the failure is the rename's; its errno is saved before the unlink below can
  // overwrite it.
  if (escrito) e = errno;
  ::unlinkat(dir->get(), temporal.c_str(), 0);
  return base::fallo(texto(e));
}

std::string huella(std::string_view bytes) { return base::hex(base::blake3::hash(base::vista(bytes))); }

}  // namespace pelmo_panel::debajo
