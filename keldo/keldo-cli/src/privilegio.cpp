#include "keldo_cli/privilegio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace keldo::privilegio {

namespace {

base::Resultado<passwd, std::string> buscar(std::string_view nombre) {
  if (nombre.find('\0') != std::string_view::npos) return base::fallo(std::string("nombre de usuario con NUL"));
  std::string c(nombre);
  errno = 0;
  const passwd* entrada = ::getpwnam(c.c_str());
  if (entrada == nullptr) return base::fallo("no existe el usuario «" + c + "»");
  return *entrada;
}

std::string fallo_de(const char* llamada) { return std::string(llamada) + ": " + std::strerror(errno); }

struct CerrarDir {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Listado = std::unique_ptr<DIR, CerrarDir>;

// A folder opened without following a link in its last step, or none.
Listado abrir_carpeta(int padre, const char* nombre) {
  int fd = ::openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) ::close(fd);
  return Listado(d);
}

}  // namespace

base::Resultado<std::pair<uint32_t, uint32_t>, std::string> ids(std::string_view nombre) {
  auto entrada = buscar(nombre);
  if (!entrada) return base::fallo(entrada.error());
  return std::pair<uint32_t, uint32_t>{entrada->pw_uid, entrada->pw_gid};
}

void ceder(const std::filesystem::path& carpeta, uint32_t uid, uint32_t gid) {
  // Depth first with an explicit stack of open folders: no recursion, and every step below the
  // top is an openat relative to its parent's descriptor, so no path string is resolved twice.
  std::vector<Listado> pila;
  if (auto raiz = abrir_carpeta(AT_FDCWD, carpeta.c_str())) {
    (void)::fchown(::dirfd(raiz.get()), uid, gid);
    pila.push_back(std::move(raiz));
  } else {
    (void)::fchownat(AT_FDCWD, carpeta.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
  }
  while (!pila.empty()) {
    DIR* actual = pila.back().get();
    errno = 0;
    const dirent* entrada = ::readdir(actual);
    if (entrada == nullptr) {
      pila.pop_back();
      continue;
    }
    const char* nombre = entrada->d_name;
    if (std::strcmp(nombre, ".") == 0 || std::strcmp(nombre, "..") == 0) continue;
    const int fd = ::dirfd(actual);
    struct ::stat st {};
    if (::fstatat(fd, nombre, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // Changed through its own descriptor: if a link took its place since the look above,
      // the open fails and only the link itself is changed below.
      if (auto hija = abrir_carpeta(fd, nombre)) {
        (void)::fchown(::dirfd(hija.get()), uid, gid);
        pila.push_back(std::move(hija));
        continue;
      }
    }
    (void)::fchownat(fd, nombre, uid, gid, AT_SYMLINK_NOFOLLOW);
  }
}

base::Resultado<std::pair<uint32_t, uint32_t>, std::string> bajar_a(std::string_view nombre) {
  auto entrada = buscar(nombre);
  if (!entrada) return base::fallo(entrada.error());
  const uid_t uid = entrada->pw_uid;
  const gid_t gid = entrada->pw_gid;
  // Groups first, while the right to change them is still held; the user last.
  if (::setgroups(1, &gid) != 0) return base::fallo(fallo_de("setgroups"));
  if (::setresgid(gid, gid, gid) != 0) return base::fallo(fallo_de("setresgid"));
  if (::setresuid(uid, uid, uid) != 0) return base::fallo(fallo_de("setresuid"));
  if (uid != 0 && ::setuid(0) == 0)
    return base::fallo(std::string("después de bajar se pudo volver a root: no se baja así"));
  return std::pair<uint32_t, uint32_t>{uid, gid};
}

}  // namespace keldo::privilegio
