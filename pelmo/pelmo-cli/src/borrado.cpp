/*
 * Deletes files and whole trees relative to open folder descriptors. The two public deletions
 * first reach the parent folder through abrir_sin_enlaces() and then remove only the last name
 * inside it, so renaming a folder above meanwhile does not redirect them. borrar_en() does the
 * recursive part and holds two descriptors for each level it is inside, so very deep trees are
 * bounded by the process's descriptor limit.
 */
#include "borrado.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelmo::servidor {

namespace {

// Deletes the entry `nombre` of the open folder `padre`, emptying it first when it is a folder.
int borrar_en(int padre, const char* nombre) {
  // Trying the plain unlink first removes files and links with no earlier look at the type. Only
  // EISDIR leads on to emptying a folder; other errors go back to the caller.
  if (::unlinkat(padre, nombre, 0) == 0) return 0;
  if (errno != EISDIR) return errno;
  // If the folder has been swapped for a link since the unlink, O_NOFOLLOW makes this open fail
  // instead of entering the target.
  base::Descriptor dentro(::openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dentro.valido()) return errno;
  // closedir() closes the descriptor its stream was given, so the stream gets a duplicate and
  // `dentro` stays usable for the calls on the entries.
  DIR* d = ::fdopendir(::dup(dentro.get()));
  if (d == nullptr) return errno;
  int primero = 0;
  // Rewinding after a full pass catches entries added while it ran, up to a bound.
  for (int pasada = 0; pasada < 4; ++pasada) {
    bool borro = false;
    ::rewinddir(d);
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      const int r = borrar_en(dentro.get(), e->d_name);
      if (r == 0)
        borro = true;
      else if (primero == 0)
        primero = r;
      errno = 0;
    }
    // A pass that deleted nothing ends the loop. A folder with entries thus normally takes two
    // passes, one that deletes and one that finds nothing left.
    if (!borro) break;
  }
  ::closedir(d);
  // Removing the folder decides the result: if it succeeds, earlier failures on entries no longer
  // matter. Otherwise the first of those is returned, as it tells more than the "not empty" error
  // that follows from it.
  if (::unlinkat(padre, nombre, AT_REMOVEDIR) == 0) return 0;
  return primero != 0 ? primero : errno;
}

}  // namespace

bool existe(const std::filesystem::path& ruta) {
  struct stat st {};
  return ::lstat(ruta.c_str(), &st) == 0;
}

// Only absolute paths are taken, and "/" itself gives the root folder.
base::Resultado<base::Descriptor, int> abrir_sin_enlaces(const std::filesystem::path& carpeta) {
  if (!carpeta.is_absolute()) return base::fallo(EINVAL);
  base::Descriptor actual(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!actual.valido()) return base::fallo(errno);
  for (const auto& parte : carpeta.relative_path()) {
    // A trailing slash yields an empty component; that and "." stay in the same folder. With
    // "/a/./b/" only "a" and "b" are opened below the root.
    if (parte.empty() || parte == ".") continue;
    if (parte == "..") return base::fallo(EINVAL);
    // On a full path O_NOFOLLOW would check the last component alone; opening one component at a
    // time applies it to every folder on the way.
    base::Descriptor siguiente(::openat(actual.get(), parte.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!siguiente.valido()) return base::fallo(errno);
    actual = std::move(siguiente);
  }
  return actual;
}

base::Resultado<void, int> borrar_archivo(const std::filesystem::path& ruta) {
  // A path ending in a slash has no filename and is refused. A relative path fails with EINVAL
  // too, from abrir_sin_enlaces().
  if (!ruta.has_filename()) return base::fallo(EINVAL);
  auto padre = abrir_sin_enlaces(ruta.parent_path());
  if (!padre) return base::fallo(padre.error());
  if (::unlinkat(padre->get(), ruta.filename().c_str(), 0) != 0) return base::fallo(errno);
  return {};
}

base::Resultado<void, int> borrar_arbol(const std::filesystem::path& ruta) {
  // ".." counts as a filename for the library, so it needs its own test; it would name the folder
  // above the parent.
  if (!ruta.has_filename() || ruta.filename() == "..") return base::fallo(EINVAL);
  auto padre = abrir_sin_enlaces(ruta.parent_path());
  if (!padre) return base::fallo(padre.error());
  // A path that does not exist is a failure, ENOENT, and not a silent success.
  if (const int r = borrar_en(padre->get(), ruta.filename().c_str()); r != 0) return base::fallo(r);
  return {};
}

}  // namespace pelmo::servidor
