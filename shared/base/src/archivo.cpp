/*
 * Replaces files through synced temporaries and reads whole files into memory, with or without a
 * size limit. A replacement runs in three passes: write and sync each temporary beside its
 * destination, rename them into place, then sync the folders so the renames themselves last
 * through a crash. The bounded readers differ only in how they open the path; one shared helper
 * then checks the open descriptor and reads from it, so the file checked is the file read.
 * Failures carry the operation, the path and an errno value.
 */
#include "base/archivo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/aleatorio.hpp"
#include "base/codificacion.hpp"
#include "base/debajo.hpp"
#include "base/descriptor.hpp"

namespace base {

// An error with operation "leer", path "/x" and code ENOENT reads "leer /x: " followed by the
// system's text for that code; an empty path is left out with its space.
std::string mensaje(const ErrorSistema& e) {
  std::string s = e.operacion;
  if (!e.ruta.empty()) s += " " + e.ruta.string();
  s += ": ";
  s += std::strerror(e.codigo);
  return s;
}

namespace {

// Takes the code from errno, so call it straight after the failing system call, before anything
// else can overwrite it.
Resultado<void, ErrorSistema> error(std::string operacion, const std::filesystem::path& ruta) {
  return fallo(ErrorSistema{std::move(operacion), ruta, errno});
}

// Eight random bytes give 16 hex digits.
std::string sufijo_aleatorio() {
  std::uint8_t r[8];
  llenar_aleatorio(r);
  return hex(r);
}

// A synced temporary file beside `destino`, not yet renamed; removed unless `renombrar` succeeds.
class Temporal {
 public:
  ~Temporal() {
    if (!ruta_.empty()) ::unlink(ruta_.c_str());
  }
  Temporal() = default;
  // Empties the source's path, so only the new owner unlinks the file.
  Temporal(Temporal&& o) noexcept : ruta_(std::exchange(o.ruta_, {})), destino_(std::move(o.destino_)) {}

  Resultado<void, ErrorSistema> escribir(const std::filesystem::path& destino, VistaBytes contenido, mode_t modo) {
    destino_ = destino;
    const std::filesystem::path carpeta = this->carpeta();
    std::filesystem::path temporal;
    int fd = -1;
    // A name clash with another writer is not an error: draw another name.
    for (int intento = 0; fd < 0 && intento < 16; ++intento) {
      temporal = carpeta / ("." + destino.filename().string() + ".tmp-" + sufijo_aleatorio());
      // O_EXCL makes the open fail with EEXIST if the name is taken, even by a link, so an
      // existing file is never written through.
      fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, modo);
      if (fd < 0 && errno != EEXIST) return error("no se pudo crear", temporal);
    }
    // Reached with no descriptor only after 16 clashes in a row; errno is still EEXIST.
    if (fd < 0) return error("no se pudo crear", temporal);
    // Recorded only once the file is ours: from here any early return lets the destructor remove
    // it.
    ruta_ = temporal;
    Descriptor archivo(fd);
    // The umask may have narrowed the mode given to open; the caller's mode is the contract.
    if (::fchmod(fd, modo) != 0) return error("no se pudo cambiar el modo de", ruta_);
    const std::uint8_t* p = contenido.data();
    std::size_t falta = contenido.size();
    while (falta > 0) {
      ssize_t n = ::write(fd, p, falta);
      if (n < 0) {
        if (errno == EINTR) continue;
        return error("no se pudo escribir", ruta_);
      }
      // A write may be short, so advance by what was taken and go round again.
      p += n;
      falta -= static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the final name on incomplete content.
    if (::fsync(fd) != 0) return error("no se pudo sincronizar", ruta_);
    // Closed by hand because the descriptor's destructor would discard the error.
    if (::close(archivo.soltar()) != 0) return error("no se pudo cerrar", ruta_);
    return {};
  }

  Resultado<void, ErrorSistema> renombrar() {
    if (::rename(ruta_.c_str(), destino_.c_str()) != 0) return error("no se pudo reemplazar", ruta_);
    // The temporary name is gone now, so the destructor must not unlink it. The destination stays
    // set, since the folder is still asked for later.
    ruta_.clear();
    return {};
  }

  // A bare name such as "a.txt" has an empty parent, which cannot be opened; "." stands for it.
  // Sharing the destination's folder also keeps the rename within one directory.
  std::filesystem::path carpeta() const {
    auto c = destino_.parent_path();
    return c.empty() ? std::filesystem::path(".") : c;
  }

 private:
  std::filesystem::path ruta_;
  std::filesystem::path destino_;
};

Resultado<void, ErrorSistema> sincronizar_carpeta(const std::filesystem::path& carpeta) {
  Descriptor dir(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return error("no se pudo abrir la carpeta", carpeta);
  if (::fsync(dir.get()) != 0) return error("no se pudo sincronizar la carpeta", carpeta);
  return {};
}

}  // namespace

// A failure while writing leaves every destination untouched. The renames are atomic one by one,
// not as a group: if the second fails, the first file stays replaced and the remaining temporaries
// are removed.
Resultado<void, ErrorSistema> reemplazar_archivos(std::span<const Reemplazo> archivos) {
  std::vector<Temporal> temporales(archivos.size());
  for (std::size_t i = 0; i < archivos.size(); ++i)
    if (auto r = temporales[i].escribir(archivos[i].destino, archivos[i].contenido, archivos[i].modo); !r) return r;
  for (auto& t : temporales)
    if (auto r = t.renombrar(); !r) return r;
  // Each folder, compared as spelled, is synced once however many files it received.
  std::vector<std::filesystem::path> carpetas;
  for (const auto& t : temporales)
    if (std::find(carpetas.begin(), carpetas.end(), t.carpeta()) == carpetas.end()) carpetas.push_back(t.carpeta());
  for (const auto& c : carpetas)
    if (auto r = sincronizar_carpeta(c); !r) return r;
  return {};
}

Resultado<void, ErrorSistema> reemplazar_archivo(const std::filesystem::path& destino, VistaBytes contenido,
                                                 mode_t modo) {
  const Reemplazo uno{destino, contenido, modo};
  return reemplazar_archivos(std::span<const Reemplazo>(&uno, 1));
}

Resultado<Bytes, ErrorSistema> leer_archivo(const std::filesystem::path& ruta) {
  Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valido()) return fallo(ErrorSistema{"abrir", ruta, errno});
  struct stat st {};
  // One byte beyond the known size, so the end shows up without a further allocation.
  std::size_t inicial = 65536;
  // A 100-byte file gets 101 bytes: the first read can take 100 and the next, with one byte of
  // room, returns 0. Anything but a regular file starts at 64 KiB.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) inicial = static_cast<std::size_t>(st.st_size) + 1;
  Bytes datos(inicial);
  std::size_t usado = 0;
  for (;;) {
    // A read into zero bytes would return 0 and pass for the end of the file.
    if (usado == datos.size()) datos.resize(datos.size() * 2);
    const ssize_t n = ::read(fd.get(), datos.data() + usado, datos.size() - usado);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fallo(ErrorSistema{"leer", ruta, errno});
    if (n == 0) break;
    usado += static_cast<std::size_t>(n);
  }
  datos.resize(usado);
  return datos;
}

namespace {

// The rest of a bounded read once `fd` is open: checks the kind and size, then reads.
Resultado<Bytes, ErrorSistema> leer_regular_abierto(const Descriptor& fd, const std::filesystem::path& ruta,
                                                    std::size_t tope) {
  if (!fd.valido()) return fallo(ErrorSistema{"abrir", ruta, errno});
  tope = std::min(tope, std::numeric_limits<std::size_t>::max() / 2);  // so `tope + 1` stays exact
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fallo(ErrorSistema{"examinar", ruta, errno});
  if (S_ISDIR(st.st_mode)) return fallo(ErrorSistema{"leer", ruta, EISDIR});
  if (!S_ISREG(st.st_mode)) return fallo(ErrorSistema{"leer", ruta, EINVAL});
  const auto tamano = static_cast<std::uint64_t>(st.st_size);
  // Refused before the buffer is allocated, so the limit bounds memory too.
  if (tamano > tope) return fallo(ErrorSistema{"leer", ruta, EFBIG});
  // One byte beyond the known size, so the end (or a file that grew) shows up in one read.
  Bytes datos(static_cast<std::size_t>(tamano) + 1);
  std::size_t usado = 0;
  for (;;) {
    if (usado == datos.size()) {
      if (usado > tope) return fallo(ErrorSistema{"leer", ruta, EFBIG});
      // Growth stops at one byte past the limit, enough to prove an excess. With a limit of 10 and
      // a reported size of 4, the buffer goes 5, 10, 11; filling the 11th byte gives EFBIG.
      datos.resize(std::min(datos.size() * 2, tope + 1));
    }
    const ssize_t n = ::read(fd.get(), datos.data() + usado, datos.size() - usado);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fallo(ErrorSistema{"leer", ruta, errno});
    if (n == 0) break;
    usado += static_cast<std::size_t>(n);
  }
  if (usado > tope) return fallo(ErrorSistema{"leer", ruta, EFBIG});
  datos.resize(usado);
  return datos;
}

// O_NONBLOCK keeps the open from waiting on a FIFO without a writer, which the kind check then
// refuses; O_NOCTTY keeps a terminal from becoming the controlling one.
constexpr int kAbrirSinEsperar = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

}  // namespace

Resultado<Bytes, ErrorSistema> leer_archivo_regular(const std::filesystem::path& ruta, std::size_t tope,
                                                    Enlaces enlaces) {
  // O_NOFOLLOW rejects a link only as the last component; links in the folders above are still
  // followed.
  const int nofollow = enlaces == Enlaces::Rechazar ? O_NOFOLLOW : 0;
  return leer_regular_abierto(Descriptor(::open(ruta.c_str(), kAbrirSinEsperar | nofollow)), ruta, tope);
}

Resultado<Bytes, ErrorSistema> leer_archivo_regular_en(int carpeta, const std::filesystem::path& nombre,
                                                       std::size_t tope) {
  return leer_regular_abierto(Descriptor(::openat(carpeta, nombre.c_str(), kAbrirSinEsperar | O_NOFOLLOW)), nombre,
                              tope);
}

Resultado<Bytes, ErrorSistema> leer_archivo_debajo(const std::filesystem::path& carpeta,
                                                   const std::filesystem::path& ruta, std::size_t tope) {
  auto abierto = debajo::abrir(carpeta, ruta, kAbrirSinEsperar);
  // The resolver's errors are errno values already, EXDEV for a path outside the folder, so they
  // pass through as the code.
  if (!abierto) return fallo(ErrorSistema{"abrir", ruta, abierto.error()});
  return leer_regular_abierto(abierto->fd, ruta, tope);
}

}  // namespace base
