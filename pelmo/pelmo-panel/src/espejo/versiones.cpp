/*
 * Keeps earlier contents of a site's files under ".pelmo/versions", with a folder for each file
 * name, and prunes that folder after each new copy. The folders are opened one inside the other by
 * descriptor, so a link put in place of one of them is refused. `antes_de_escribir` wraps the
 * saving as the hook that the rewriting functions receive.
 */
#include "pelmo_panel/versiones.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/descriptor.hpp"
#include "pelmo_panel/sesiones.hpp"

namespace pelmo_panel {

namespace {

constexpr std::size_t kCopias = 30;

// Call it right after the failing call, before anything else can change `errno`.
std::error_code ultimo() { return {errno, std::system_category()}; }

// The folder `nombre` inside `padre`, made when missing; a link there is an error (ENOTDIR).
base::Resultado<int, std::error_code> carpeta_en(int padre, const char* nombre) {
  // An existing entry is accepted here; the open below decides whether it is a folder. The caller
  // owns the descriptor returned.
  if (::mkdirat(padre, nombre, 0777) != 0 && errno != EEXIST) return base::fallo(ultimo());
  const int fd = ::openat(padre, nombre, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::fallo(ultimo());
  return fd;
}

// The length test leaves out a file named just ".html".
bool es_copia(std::string_view nombre) { return nombre.size() > 5 && nombre.ends_with(".html"); }

}  // namespace

// Turns a file name into one folder name: "/blog/index.html" gives "blog~index~html~" and 16
// characters of `auth::h`. The readable part is ambiguous, as "a/b" and "a.b" both give "a~b", so
// the hashed part tells them apart. Outer slashes are dropped first and do not matter.
std::string clave_version(std::string_view nombre) {
  while (nombre.starts_with('/')) nombre.remove_prefix(1);
  while (nombre.ends_with('/')) nombre.remove_suffix(1);
  std::string clave;
  for (std::size_t i = 0; i < nombre.size(); ++i) {
    const auto c = static_cast<unsigned char>(nombre[i]);
    if (c >= 0x80) {
      // One "~" per character: skip the continuation bytes of a UTF-8 sequence.
      while (i + 1 < nombre.size() && (static_cast<unsigned char>(nombre[i + 1]) & 0xC0) == 0x80) ++i;
      clave += '~';
    } else {
      clave += std::isalnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '~';
    }
  }
  // A name made only of slashes arrives here empty.
  if (clave.empty()) clave = "~";
  return clave + "~" + auth::h(nombre).substr(0, 16);
}

base::Resultado<std::filesystem::path, std::error_code> guardar_version(const std::filesystem::path& sitio,
                                                                        std::string_view nombre,
                                                                        std::string_view previos,
                                                                        std::chrono::system_clock::time_point ahora) {
  const base::Descriptor raiz(::open(sitio.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!raiz.valido()) return base::fallo(ultimo());
  auto pelmo = carpeta_en(raiz.get(), ".pelmo");
  if (!pelmo) return base::fallo(pelmo.error());
  const base::Descriptor d_pelmo(*pelmo);
  auto versiones = carpeta_en(d_pelmo.get(), "versions");
  if (!versiones) return base::fallo(versiones.error());
  const base::Descriptor d_versiones(*versiones);
  const std::string clave = clave_version(nombre);
  auto propia = carpeta_en(d_versiones.get(), clave.c_str());
  if (!propia) return base::fallo(propia.error());
  const base::Descriptor carpeta(*propia);

  // Times before the epoch count as 0, since the name has no room for a sign.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ahora.time_since_epoch()).count();
  std::uint64_t n = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  std::string copia;
  for (;; ++n) {
    char texto[32];
    // Padding to 13 digits makes the order of names the order of time, which the pruning below
    // relies on: 5 becomes "0000000000005.html".
    std::snprintf(texto, sizeof texto, "%013llu.html", static_cast<unsigned long long>(n));
    copia = texto;
    // `O_EXCL` makes a taken name fail with `EEXIST`, so an existing copy is not overwritten.
    const base::Descriptor f(
        ::openat(carpeta.get(), copia.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!f.valido()) {
      if (errno == EEXIST) continue;  // a copy of this same millisecond: take the next
      return base::fallo(ultimo());
    }
    // Cleared so that a failed write which sets no `errno` is reported as an I/O error and not
    // with a stale code. The error is saved before `unlinkat`, which may change `errno`, removes
    // the partial copy.
    errno = 0;
    if (!base::escribir_todo(f.get(), previos)) {
      const auto e = errno != 0 ? ultimo() : std::make_error_code(std::errc::io_error);
      ::unlinkat(carpeta.get(), copia.c_str(), 0);
      return base::fallo(e);
    }
    break;
  }

  // `closedir` closes the descriptor it reads from, so it gets a duplicate; `carpeta` is still
  // needed for the deletions.
  const int otro = ::dup(carpeta.get());
  DIR* dir = otro < 0 ? nullptr : ::fdopendir(otro);
  if (!dir) {
    const auto e = ultimo();
    if (otro >= 0) ::close(otro);
    return base::fallo(e);
  }
  std::vector<std::string> copias;
  while (const dirent* e = ::readdir(dir))
    if (es_copia(e->d_name)) copias.emplace_back(e->d_name);
  ::closedir(dir);
  std::sort(copias.begin(), copias.end());
  // Removes the oldest beyond `kCopias`: with 32 copies, indexes 0 and 1 go. Adding on the left
  // avoids the unsigned wrap of `size - kCopias` when there are fewer. A failed deletion does not
  // fail the save.
  for (std::size_t i = 0; i + kCopias < copias.size(); ++i) ::unlinkat(carpeta.get(), copias[i].c_str(), 0);
  return sitio / ".pelmo" / "versions" / clave / copia;
}

pelmo_espejo::AntesDeEscribir antes_de_escribir(const std::filesystem::path& sitio) {
  // The path is captured by value, so the hook may outlive the argument. A failed copy is returned
  // as an error to whoever called the hook.
  return [sitio](std::string_view ruta, std::string_view actual) -> base::Resultado<void, pelmo_espejo::ErrorES> {
    auto copia = guardar_version(sitio, ruta, actual);
    if (!copia) return base::fallo(pelmo_espejo::ErrorES{copia.error().message()});
    return {};
  };
}

}  // namespace pelmo_panel
