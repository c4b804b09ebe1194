#include "propuestas/aplicar.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include "base/aleatorio.hpp"
#include "base/archivo.hpp"
#include "base/codificacion.hpp"
#include "base/descriptor.hpp"
#include "base/paralelo.hpp"
#include "propuestas/retiro.hpp"

namespace pelmo_panel::aprobacion {

namespace {

// A folder below the root, resolved by the kernel without leaving it or following a link;
// the descriptor, or minus errno (ELOOP or EXDEV: a link on the way).
int abrir_carpeta_debajo(int raiz, const std::string& ruta) {
  open_how como{};
  como.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  como.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, raiz, ruta.c_str(), &como, sizeof como);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != EINTR) return -errno;
  }
}

// Files handled in runs of this many on one thread: neighbours mostly share a folder, whose
// lock two threads would otherwise pass back and forth.
constexpr std::size_t kTramo = 32;

bool es_enlace(int error) { return error == -ELOOP || error == -EXDEV; }

std::string causa(std::string_view ruta, int error) { return std::string(ruta) + ": " + std::strerror(error); }

// The parent folders of the targets, each opened once; the ones made here are remembered so
// that a failed approval leaves no new folder behind.
class CarpetasDeAprobacion {
 public:
  explicit CarpetasDeAprobacion(int raiz) : raiz_(raiz) {}

  int abrir(const std::string& dir, bool crear) {
    if (dir.empty()) return raiz_;
    if (auto it = abiertas_.find(dir); it != abiertas_.end()) return it->second.get();
    int fd = abrir_carpeta_debajo(raiz_, dir);
    if (fd == -ENOENT && crear) {
      const auto barra = dir.rfind('/');
      const std::string padre = barra == std::string::npos ? std::string() : dir.substr(0, barra);
      const std::string nombre = dir.substr(barra == std::string::npos ? 0 : barra + 1);
      const int pf = abrir(padre, true);
      if (pf < 0) return pf;
      if (::mkdirat(pf, nombre.c_str(), 0755) == 0) {
        creadas_.push_back({pf, nombre});
      } else if (errno != EEXIST) {
        return -errno;
      }
      fd = abrir_carpeta_debajo(raiz_, dir);
    }
    if (fd < 0) return fd;
    abiertas_.emplace(dir, base::Descriptor(fd));
    return fd;
  }

  void deshacer() {
    for (auto it = creadas_.rbegin(); it != creadas_.rend(); ++it) ::unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
    creadas_.clear();
  }

 private:
  int raiz_;
  std::map<std::string, base::Descriptor> abiertas_;
  std::vector<std::pair<int, std::string>> creadas_;  // parent descriptor, name; in order made
};

std::pair<std::string, std::string> partir(std::string_view ruta) {
  const auto barra = ruta.rfind('/');
  if (barra == std::string_view::npos) return {std::string(), std::string(ruta)};
  return {std::string(ruta.substr(0, barra)), std::string(ruta.substr(barra + 1))};
}

enum class Destino { Libre, Archivo, Enlace };

// What lies at a target now; a folder (or a folder in the way) is an error.
base::Resultado<Destino, std::string> mirar(CarpetasDeAprobacion& carpetas, std::string_view ruta) {
  const auto [dir, nombre] = partir(ruta);
  if (nombre == ".") return Destino::Enlace;  // no file can be written there; left out like a link
  const int pf = carpetas.abrir(dir, false);
  if (pf == -ENOENT) return Destino::Libre;
  if (es_enlace(pf)) return Destino::Enlace;
  if (pf < 0) return base::fallo(causa(ruta, -pf));
  struct stat st;
  if (::fstatat(pf, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Destino::Libre;
    return base::fallo(causa(ruta, errno));
  }
  if (S_ISLNK(st.st_mode)) return Destino::Enlace;
  if (S_ISDIR(st.st_mode)) return base::fallo(causa(ruta, EISDIR));
  return Destino::Archivo;
}

struct Preparado {
  int carpeta = -1;
  std::string temporal, nombre, ruta;
  Puesto puesto;
};

// Writes the new file `nombre`; its modification time and size once written.
base::Resultado<Puesto, int> volcar(int carpeta, const std::string& nombre, base::VistaBytes bytes) {
  base::Descriptor fd(::openat(carpeta, nombre.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valido()) return base::fallo(errno);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::fallo(n < 0 ? errno : EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return base::fallo(errno);
  if (::close(fd.soltar()) != 0) return base::fallo(errno);
  Puesto puesto;
  puesto.modificado_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  puesto.tamano = static_cast<std::uint64_t>(st.st_size);
  return puesto;
}

}  // namespace

base::Resultado<Aplicado, std::string> aplicar(const std::filesystem::path& fuente, const Plan& plan) {
  base::Descriptor raiz(::open(fuente.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!raiz.valido()) return base::fallo(causa(fuente.string(), errno));
  CarpetasDeAprobacion carpetas(raiz.get());
  Aplicado hecho;

  // 1. Every target looked at before anything changes.
  std::vector<std::size_t> escribir;  // indices into plan.escribir
  for (std::size_t i = 0; i < plan.escribir.size(); ++i) {
    const Escritura& e = plan.escribir[i];
    auto d = mirar(carpetas, e.ruta);
    if (!d) return base::fallo(d.error());
    if (*d == Destino::Enlace) hecho.saltados.push_back(e.ruta);
    else escribir.push_back(i);
  }
  std::vector<const std::string*> borrar;
  for (const std::string& r : plan.borrar) {
    auto d = mirar(carpetas, r);
    if (!d) return base::fallo(d.error());
    if (*d == Destino::Enlace) hecho.saltados.push_back(r);
    else if (*d == Destino::Archivo) borrar.push_back(&r);
  }

  // 2. Every new content staged beside its target; any failure takes them all back. The
  // folders are made one at a time, the files written on every CPU the process has.
  std::vector<Preparado> preparados(escribir.size());
  const auto deshacer = [&] {
    for (const Preparado& p : preparados)
      if (!p.temporal.empty()) ::unlinkat(p.carpeta, p.temporal.c_str(), 0);
    carpetas.deshacer();
  };
  for (std::size_t k = 0; k < escribir.size(); ++k) {
    Preparado& p = preparados[k];
    p.ruta = plan.escribir[escribir[k]].ruta;
    std::string dir;
    std::tie(dir, p.nombre) = partir(p.ruta);
    p.carpeta = carpetas.abrir(dir, true);
    if (p.carpeta < 0) {
      deshacer();
      return base::fallo(causa(p.ruta, es_enlace(p.carpeta) ? ELOOP : -p.carpeta));
    }
  }
  std::vector<int> errores(escribir.size(), 0);
  base::en_paralelo_por_tramos(escribir.size(), kTramo, 0, [&](std::size_t k) {
    Preparado& p = preparados[k];
    std::array<std::uint8_t, 4> azar;
    base::llenar_aleatorio(azar);
    // Named after the whole target plus a random part: two targets never share one.
    std::string temporal = p.nombre + "." + base::hex(azar) + ".aprobado.tmp";
    auto v = volcar(p.carpeta, temporal, plan.escribir[escribir[k]].contenido);
    if (!v) {
      ::unlinkat(p.carpeta, temporal.c_str(), 0);
      errores[k] = v.error();
      return;
    }
    v->escritura = escribir[k];
    p.temporal = std::move(temporal);
    p.puesto = *v;
  });
  for (std::size_t k = 0; k < escribir.size(); ++k) {
    if (errores[k] == 0) continue;
    deshacer();
    return base::fallo(causa(preparados[k].ruta, errores[k]));
  }

  // 3. Into place, then the removals. An existing target is swapped with its staged content
  // and the old bytes, now under the temporary name, removed: readers still see one whole file
  // or the other, and ext4 does not flush every replaced file's data as it does for a rename
  // over an existing name (about half of a large approval's time). The old file's space comes
  // back later, on a thread of its own (`Retiro`). Spread over the CPUs as the staging; after a
  // failure no thread places another file.
  Retiro retiro;
  std::atomic<bool> parar{false};
  std::vector<char> en_su_sitio(preparados.size(), 0);
  base::en_paralelo_por_tramos(preparados.size(), kTramo, 0, [&](std::size_t k) {
    if (parar.load(std::memory_order_relaxed)) return;
    const Preparado& p = preparados[k];
    if (::renameat2(p.carpeta, p.temporal.c_str(), p.carpeta, p.nombre.c_str(), RENAME_EXCHANGE) == 0) {
      (void)retiro.quitar(p.carpeta, p.temporal.c_str());
    } else if ((errno != ENOENT && errno != EINVAL) ||
               ::renameat(p.carpeta, p.temporal.c_str(), p.carpeta, p.nombre.c_str()) != 0) {
      errores[k] = errno;
      parar = true;
      return;
    }
    en_su_sitio[k] = 1;
  });
  for (std::size_t k = 0; k < preparados.size(); ++k) {
    if (errores[k] == 0) continue;
    for (std::size_t i = 0; i < preparados.size(); ++i)
      if (en_su_sitio[i]) preparados[i].temporal.clear();
    deshacer();
    return base::fallo(causa(preparados[k].ruta, errores[k]));
  }
  for (std::size_t k = 0; k < preparados.size(); ++k) hecho.puestos.push_back(preparados[k].puesto);
  for (const std::string* r : borrar) {
    const auto [dir, nombre] = partir(*r);
    const int pf = carpetas.abrir(dir, false);
    if (pf < 0) continue;  // checked above: it was there; gone meanwhile is what was asked
    if (const int error = retiro.quitar(pf, nombre.c_str()); error != 0 && error != ENOENT)
      return base::fallo(causa(*r, error));
  }
  return hecho;
}

base::Resultado<std::vector<Actual>, std::string> leer(const std::filesystem::path& fuente,
                                                       const std::vector<std::string>& rutas) {
  base::Descriptor raiz(::open(fuente.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!raiz.valido()) return base::fallo(causa(fuente.string(), errno));
  CarpetasDeAprobacion carpetas(raiz.get());
  std::vector<Actual> actuales;
  for (const std::string& r : rutas) {
    auto d = mirar(carpetas, r);
    if (!d) return base::fallo(d.error());
    Actual a;
    if (*d == Destino::Enlace) a.clase = Actual::Clase::Enlace;
    if (*d == Destino::Archivo) {
      const auto [dir, nombre] = partir(r);
      auto bytes = base::leer_archivo_regular_en(carpetas.abrir(dir, false), nombre,
                                                 std::numeric_limits<std::size_t>::max());
      if (!bytes) return base::fallo(causa(r, bytes.error().codigo));
      a.clase = Actual::Clase::Archivo;
      a.contenido = std::move(*bytes);
    }
    actuales.push_back(std::move(a));
  }
  return actuales;
}

}  // namespace pelmo_panel::aprobacion
