#include "base/debajo.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

namespace base::debajo {
namespace {

constexpr int kSaltosMaximos = 40;  // as the kernel allows

std::deque<std::string> partes(std::string_view ruta) {
  std::deque<std::string> salida;
  while (!ruta.empty()) {
    const size_t barra = ruta.find('/');
    const std::string_view parte = ruta.substr(0, barra);
    if (!parte.empty() && parte != ".") salida.emplace_back(parte);
    if (barra == std::string_view::npos) break;
    ruta.remove_prefix(barra + 1);
  }
  return salida;
}

Resultado<Abierto, int> con_metadatos(Descriptor fd) {
  Abierto a{std::move(fd), {}};
  if (::fstat(a.fd.get(), &a.metadatos) != 0) return fallo(errno);
  return a;
}

// The kernel's way: one call that refuses to step out of the root. Absolute links are refused
// too (EXDEV), even those that point inside; the walk below takes those.
Resultado<Abierto, int> por_openat2(int raiz, std::string_view ruta, int flags) {
  std::string relativa(ruta.substr(std::min(ruta.find_first_not_of('/'), ruta.size())));
  if (relativa.empty()) relativa = ".";
  open_how como{};
  // openat2 refuses O_PATH beside flags it would ignore.
  como.flags = static_cast<uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
  como.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, raiz, relativa.c_str(), &como, sizeof como);
    if (fd >= 0) return con_metadatos(Descriptor(static_cast<int>(fd)));
    if (errno != EINTR) return fallo(errno);
  }
}

// One component at a time, never letting the kernel follow a link: each link is read and its
// target spliced into the components still to walk; ".." pops a directory this walk opened
// itself, so it cannot climb above the root.
Resultado<Abierto, int> caminando(int raiz, const RaizReal& raiz_real,
                                        std::string_view ruta, int flags) {
  std::deque<std::string> pendientes = partes(ruta);
  std::vector<Descriptor> pila;  // directories below the root, innermost last
  int saltos = 0;
  const bool barra_final = ruta.ends_with('/');  // "file/" names no file
  auto actual = [&] { return pila.empty() ? raiz : pila.back().get(); };
  while (!pendientes.empty()) {
    const std::string parte = std::move(pendientes.front());
    pendientes.pop_front();
    if (parte == "..") {
      if (pila.empty()) return fallo(EXDEV);
      pila.pop_back();
      continue;
    }
    Descriptor fd(::openat(actual(), parte.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valido()) return fallo(errno);
    struct ::stat st {};
    if (::fstat(fd.get(), &st) != 0) return fallo(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++saltos > kSaltosMaximos) return fallo(ELOOP);
      char destino[PATH_MAX];
      const ssize_t n = ::readlinkat(fd.get(), "", destino, sizeof destino);
      if (n < 0) return fallo(errno);
      const std::string_view texto(destino, static_cast<size_t>(n));
      std::deque<std::string> nuevas;
      if (texto.starts_with('/')) {
        // Inside only when it names the root's own path or something under it.
        const std::optional<std::string> real = raiz_real();
        if (!real) return fallo(EXDEV);
        std::deque<std::string> de_raiz = partes(*real), del_enlace = partes(texto);
        for (const std::string& p : del_enlace)
          if (p == "..") return fallo(EXDEV);  // not worth resolving: refuse
        if (del_enlace.size() < de_raiz.size() || !std::equal(de_raiz.begin(), de_raiz.end(), del_enlace.begin()))
          return fallo(EXDEV);
        nuevas.assign(del_enlace.begin() + static_cast<long>(de_raiz.size()), del_enlace.end());
        pila.clear();
      } else {
        nuevas = partes(texto);
      }
      pendientes.insert(pendientes.begin(), nuevas.begin(), nuevas.end());
      continue;
    }
    if (pendientes.empty()) {
      if (barra_final && !S_ISDIR(st.st_mode)) return fallo(ENOTDIR);
      if ((flags & O_PATH) != 0) return con_metadatos(std::move(fd));
      // A link swapped in since the look above is refused by O_NOFOLLOW; anything else
      // found here is a child of a directory beneath the root.
      Descriptor final_(::openat(actual(), parte.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
      if (!final_.valido()) return fallo(errno);
      return con_metadatos(std::move(final_));
    }
    if (!S_ISDIR(st.st_mode)) return fallo(ENOTDIR);
    pila.push_back(std::move(fd));
  }
  Descriptor fd(::openat(actual(), ".", flags | O_CLOEXEC | O_NOCTTY));
  if (!fd.valido()) return fallo(errno);
  return con_metadatos(std::move(fd));
}

}  // namespace

Resultado<Abierto, int> confinar(int raiz, const RaizReal& raiz_real,
                                       std::string_view ruta, int flags) {
  if (ruta.find('\0') != std::string_view::npos) return fallo(EINVAL);
  auto r = por_openat2(raiz, ruta, flags);
  if (r) return r;
  // No openat2 (old kernel, filtered call), an absolute link or a rename race: walk.
  switch (r.error()) {
    case ENOSYS:
    case EPERM:
    case EXDEV:
    case EAGAIN:
      return caminando(raiz, raiz_real, ruta, flags);
    default:
      return r;
  }
}

Resultado<Abierto, int> confinar_caminando(int raiz, const RaizReal& raiz_real,
                                                 std::string_view ruta, int flags) {
  if (ruta.find('\0') != std::string_view::npos) return fallo(EINVAL);
  return caminando(raiz, raiz_real, ruta, flags);
}

Resultado<Abierto, int> abrir(const std::filesystem::path& carpeta, const std::filesystem::path& ruta, int flags) {
  auto real = [&]() -> std::optional<std::string> {
    std::error_code e;
    auto c = std::filesystem::canonical(carpeta, e);
    if (e) return std::nullopt;
    return c.string();
  };
  std::filesystem::path relativa = ruta.lexically_relative(carpeta);
  // A path that a walk resolved to its real one is written below the folder's real path.
  if (relativa.empty() || *relativa.begin() == "..")
    if (const auto r = real()) relativa = ruta.lexically_relative(*r);
  if (relativa.empty() || *relativa.begin() == "..") return fallo(EXDEV);
  const Descriptor raiz(::open(carpeta.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!raiz.valido()) return fallo(errno);
  return confinar(raiz.get(), real, relativa.native(), flags);
}

}  // namespace base::debajo
