// The one writer of the mirror's writing operations.
#include "pelmo_espejo/escritura.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/debajo.hpp"
#include "base/descriptor.hpp"

namespace pelmo_espejo {

namespace fs = std::filesystem;

// Only the extension changes, so "index.html" gives "index.pelmo-tmp" in the same folder, where
// escribir can rename it over the file.
fs::path temporal_de(const fs::path& archivo) {
  fs::path t = archivo;
  t.replace_extension("pelmo-tmp");
  return t;
}

ErrorES error_de_sistema(std::string_view operacion, const fs::path& ruta) {
  // Read before the strings are built, since their allocations may change errno. Callers likewise
  // have to come here straight after the failing call.
  const int codigo = errno;
  return {std::string(operacion) + " " + ruta.string() + ": " + std::strerror(codigo)};
}

namespace {

// For failures that carry their code in a result: it is put back in errno so both kinds share one
// wording.
ErrorES error_de(std::string_view operacion, const fs::path& ruta, int codigo) {
  errno = codigo;
  return error_de_sistema(operacion, ruta);
}

}  // namespace

// Gives a descriptor of the folder that holds `archivo`, making the missing ones from the top
// down. For a/b/index.html with neither folder there, the call for "a/b" calls itself for "a",
// which finds the root; "a" is made first, then "b".
base::Resultado<base::Descriptor, ErrorES> carpeta_debajo(const fs::path& carpeta, const fs::path& archivo) {
  const fs::path padre = archivo.parent_path();
  auto abierta = base::debajo::abrir(carpeta, padre, O_PATH | O_DIRECTORY);
  // Only a missing folder is worth making; other errors are returned. The recursion stops at
  // `carpeta`, which is itself never created here.
  if (!abierta && abierta.error() == ENOENT && padre != carpeta && padre.has_filename()) {
    auto abuelo = carpeta_debajo(carpeta, padre);
    if (!abuelo) return abuelo;
    // EEXIST is accepted because another writer may have made the folder since the first try. The
    // open that follows decides whether what is there can be used.
    if (::mkdirat(abuelo->get(), padre.filename().c_str(), 0777) != 0 && errno != EEXIST)
      return base::fallo(error_de_sistema("create", padre));
    abierta = base::debajo::abrir(carpeta, padre, O_PATH | O_DIRECTORY);
  }
  if (!abierta) return base::fallo(error_de("create", padre, abierta.error()));
  return std::move(abierta->fd);
}

// The text goes to a temporary in the same folder and is renamed over the file at the end, so a
// reader finds either the old contents or the new, not a part. A temporary left by an interrupted
// write is truncated and used again.
base::Resultado<void, ErrorES> escribir(const fs::path& carpeta, const fs::path& archivo, std::string_view nuevo) {
  auto dir = carpeta_debajo(carpeta, archivo);
  if (!dir) return base::fallo(std::move(dir).error());
  const std::string nombre = archivo.filename().string();
  const std::string tmp = temporal_de(nombre).string();
  struct stat st {};
  const bool existe = ::fstatat(dir->get(), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  // Never through a link planted under the temporary name; a link under the file's own name is
  // replaced, not written through.
  base::Descriptor fd(::openat(dir->get(), tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valido()) return base::fallo(error_de_sistema("create", temporal_de(archivo)));
  // The mode given to openat is cut by the umask and ignored for a temporary already there, so the
  // old file's permissions are set explicitly.
  if (existe && ::fchmod(fd.get(), st.st_mode & 07777) != 0)
    return base::fallo(error_de_sistema("chmod", temporal_de(archivo)));
  if (!base::escribir_todo(fd.get(), nuevo)) return base::fallo(error_de_sistema("write", temporal_de(archivo)));
  // Synced before the rename, so the file's name does not come to stand for data that has not
  // reached the disk.
  if (::fsync(fd.get()) != 0) return base::fallo(error_de_sistema("sync", temporal_de(archivo)));
  // soltar gives up ownership first, so the destructor does not close the same number again.
  // Closing by hand lets a late write error stop the rename.
  if (::close(fd.soltar()) != 0) return base::fallo(error_de_sistema("close", temporal_de(archivo)));
  if (::renameat(dir->get(), tmp.c_str(), dir->get(), nombre.c_str()) != 0)
    return base::fallo(error_de_sistema("rename", archivo));
  return {};
}

base::Resultado<void, ErrorES> reescribir(const fs::path& carpeta, const fs::path& archivo, std::string_view ruta,
                                          std::optional<std::string_view> actual, std::string_view nuevo,
                                          const AntesDeEscribir& antes) {
  // `antes` sees the old contents before they are replaced, and its failure cancels the write. A
  // file with no previous contents skips it.
  if (actual && antes) {
    if (auto r = antes(ruta, *actual); !r) return base::fallo(std::move(r).error());
  }
  return escribir(carpeta, archivo, nuevo);
}

base::Resultado<void, ErrorES> quitar(const fs::path& carpeta, const fs::path& archivo) {
  auto dir = base::debajo::abrir(carpeta, archivo.parent_path(), O_PATH | O_DIRECTORY);
  if (!dir) return base::fallo(error_de("remove", archivo, dir.error()));
  // Without flags unlinkat removes no folder, and a link is removed itself, not its target. A file
  // already gone is an error.
  if (::unlinkat(dir->fd.get(), archivo.filename().c_str(), 0) != 0)
    return base::fallo(error_de_sistema("remove", archivo));
  return {};
}

}  // namespace pelmo_espejo
