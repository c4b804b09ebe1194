// Restore work folders left by a process that died (a kill -9 halfway through a large
// backup): each restore holds an exclusive lock on its work folder while it lives, so a folder
// whose lock is free, and that has not changed for a while, belongs to nobody.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string_view>

#include "base/descriptor.hpp"
#include "respaldo/trabajos.hpp"

namespace pelmo_publicar::respaldo {

namespace {

// A folder younger than this may belong to a restore that has created it and not yet taken
// its lock.
constexpr std::time_t kEdadMinima = 60;

// ".NAME.restaurando-XXXXXX", as `restaurar` names them.
bool es_trabajo(std::string_view nombre) {
  constexpr std::string_view marca = ".restaurando-";
  if (nombre.size() < 1 + 1 + marca.size() + 6 || nombre.front() != '.') return false;
  const std::size_t p = nombre.size() - 6 - marca.size();
  return nombre.substr(p, marca.size()) == marca &&
         nombre.substr(p + marca.size()).find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
}

}  // namespace

base::Descriptor bloquear_trabajo(const Ruta& trabajo) {
  base::Descriptor fd(::open(trabajo.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valido()) ::flock(fd.get(), LOCK_EX | LOCK_NB);
  return fd;
}

void quitar_trabajos_abandonados(const Ruta& carpeta) {
  DIR* d = ::opendir(carpeta.c_str());
  if (!d) return;
  std::vector<std::string> abandonados;
  const std::time_t ahora = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view nombre = e->d_name;
    if (!es_trabajo(nombre)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || ahora - st.st_mtime < kEdadMinima)
      continue;
    base::Descriptor fd(::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valido() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) abandonados.emplace_back(nombre);
  }
  ::closedir(d);
  for (const std::string& nombre : abandonados) {
    std::error_code ec;
    std::filesystem::remove_all(carpeta / nombre, ec);
  }
}

}  // namespace pelmo_publicar::respaldo
