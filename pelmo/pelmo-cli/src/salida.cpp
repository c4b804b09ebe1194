#include "pelmo_cli/salida.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "base/paralelo.hpp"
#include "pelmo_cli/mensajes.hpp"

namespace pelmo {
namespace fs = std::filesystem;

namespace {

std::string del_sistema(int e) { return std::generic_category().message(e); }

// The folders and the file name of a public path; empty and "." parts dropped. Nothing when
// a part is ".." or no file name is left.
std::optional<std::vector<std::string_view>> partes(std::string_view ruta) {
  std::vector<std::string_view> v;
  while (!ruta.empty()) {
    const std::size_t barra = ruta.find('/');
    const std::string_view parte = ruta.substr(0, barra);
    ruta.remove_prefix(barra == std::string_view::npos ? ruta.size() : barra + 1);
    if (parte == "..") return std::nullopt;
    if (!parte.empty() && parte != ".") v.push_back(parte);
  }
  if (v.empty()) return std::nullopt;
  return v;
}

// Opens (creating it when missing) the folder `nombre` inside `padre`, never through a link.
base::Descriptor carpeta_en(int padre, const std::string& nombre) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  base::Descriptor fd(::openat(padre, nombre.c_str(), flags));
  if (!fd.valido() && errno == ENOENT) {
    if (::mkdirat(padre, nombre.c_str(), 0777) != 0 && errno != EEXIST) return fd;
    fd = base::Descriptor(::openat(padre, nombre.c_str(), flags));
  }
  return fd;
}

// A failed copy: the errno and whether reading the source failed (else writing did).
struct FalloCopia {
  int error;
  bool al_leer;
};

// Copies the rest of `origen` to `destino`: inside the kernel where the two files allow it,
// else through a small buffer.
std::optional<FalloCopia> copiar(int origen, int destino) {
  for (;;) {
    const ssize_t n = ::copy_file_range(origen, nullptr, destino, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return FalloCopia{errno, false};
  }
  std::array<char, 1 << 16> bufer;
  for (;;) {
    const ssize_t n = ::read(origen, bufer.data(), bufer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FalloCopia{errno, true};
    if (n == 0) return std::nullopt;
    if (!base::escribir_todo(destino, std::string_view(bufer.data(), static_cast<std::size_t>(n))))
      return FalloCopia{errno, false};
  }
}

bool mismo_archivo(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The relative, "/"-joined path a public path is written at; nothing when it is refused.
std::optional<std::string> relativa(std::string_view ruta) {
  const auto v = partes(ruta);
  if (!v) return std::nullopt;
  std::string rel;
  for (std::string_view parte : *v) (rel += rel.empty() ? "" : "/") += parte;
  return rel;
}

// Whether two pages land on one file, or one page's file is a folder on another's path.
bool se_pisan(const std::vector<pelmo_proyectar::Pagina>& paginas) {
  std::unordered_set<std::string> archivos;
  for (const pelmo_proyectar::Pagina& p : paginas)
    if (auto rel = relativa(p.ruta); rel && !archivos.insert(std::move(*rel)).second) return true;
  for (const std::string& rel : archivos)
    for (std::size_t barra = rel.find('/'); barra != std::string::npos; barra = rel.find('/', barra + 1))
      if (archivos.contains(rel.substr(0, barra))) return true;
  return false;
}

}  // namespace

base::Resultado<Destino, std::string> Destino::abrir(const fs::path& carpeta) {
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return base::fallo(ec.message());
  base::Descriptor fd(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(visible(carpeta) + ": " + del_sistema(errno));
  return Destino(carpeta, std::move(fd));
}

base::Resultado<void, std::string> Destino::escribir(const pelmo_proyectar::Pagina& pagina) {
  const auto v = partes(pagina.ruta);
  if (!v) return base::fallo(ta("pelmo-cli-unsafe-output", {{"path", pagina.ruta}}));
  fs::path mostrada = carpeta_;
  base::Descriptor actual;
  int padre = fd_.get();
  for (std::size_t k = 0; k + 1 < v->size(); ++k) {
    const std::string nombre((*v)[k]);
    mostrada /= nombre;
    actual = carpeta_en(padre, nombre);
    if (!actual.valido()) return base::fallo(del_sistema(errno));
    padre = actual.get();
  }
  const std::string nombre(v->back());
  mostrada /= nombre;
  auto fallo_en = [](const fs::path& ruta, int e) { return base::fallo(visible(ruta) + ": " + del_sistema(e)); };

  // A referenced file is not truncated on opening: it may already be this very file.
  // Non-blocking so that a FIFO left in the folder fails instead of hanging the build.
  const int truncar = pagina.archivo ? 0 : O_TRUNC;
  base::Descriptor archivo(
      ::openat(padre, nombre.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | truncar, 0666));
  if (!archivo.valido()) return fallo_en(mostrada, errno);
  base::Descriptor origen;
  if (pagina.archivo) {
    origen = base::Descriptor(::open(pagina.archivo->origen.c_str(), O_RDONLY | O_CLOEXEC));
    if (!origen.valido()) return fallo_en(pagina.archivo->origen, errno);
    struct stat de_origen {
    }, de_destino{};
    if (::fstat(origen.get(), &de_origen) != 0) return fallo_en(pagina.archivo->origen, errno);
    if (::fstat(archivo.get(), &de_destino) != 0) return fallo_en(mostrada, errno);
    if (mismo_archivo(de_origen, de_destino)) return {};
  }
  if (!pagina.archivo) {
    if (!base::escribir_todo(archivo.get(), pagina.bytes)) return fallo_en(mostrada, errno);
    return {};
  }
  if (::ftruncate(archivo.get(), 0) != 0) return fallo_en(mostrada, errno);
  if (const auto f = copiar(origen.get(), archivo.get()))
    return fallo_en(f->al_leer ? pagina.archivo->origen : mostrada, f->error);
  return {};
}

base::Resultado<void, std::string> escribir_salida(const pelmo_proyectar::Salida& salida, const fs::path& carpeta,
                                                   unsigned hilos) {
  auto destino = Destino::abrir(carpeta);
  if (!destino) return base::fallo(std::move(destino).error());
  const std::vector<pelmo_proyectar::Pagina>& paginas = salida.paginas;
  // Where one file's path lies inside another's, or two paths name one file, which failure
  // shows (or which bytes win) depends on which was written first: such an output keeps its order.
  if (hilos != 1 && se_pisan(paginas)) hilos = 1;
  std::atomic<std::size_t> primer_fallo{paginas.size()};
  std::mutex cerrojo;
  std::string mensaje;
  base::en_paralelo(paginas.size(), hilos, [&](std::size_t i) {
    if (i > primer_fallo.load(std::memory_order_relaxed)) return;
    auto r = destino->escribir(paginas[i]);
    if (r) return;
    std::lock_guard l(cerrojo);
    if (i < primer_fallo.load(std::memory_order_relaxed)) {
      primer_fallo.store(i, std::memory_order_relaxed);
      mensaje = std::move(r).error();
    }
  });
  if (primer_fallo.load() < paginas.size()) return base::fallo(std::move(mensaje));
  return {};
}

bool vacia(const fs::path& carpeta) {
  std::error_code ec;
  return fs::is_empty(carpeta, ec) || ec == std::errc::no_such_file_or_directory;
}

std::vector<std::string> ajenos(const pelmo_proyectar::Salida& salida, const fs::path& carpeta) {
  std::unordered_set<std::string> hechos;
  for (const pelmo_proyectar::Pagina& pagina : salida.paginas)
    if (auto rel = relativa(pagina.ruta)) hechos.insert(std::move(*rel));
  // The walker joins names onto the folder as given, so the relative path is what follows
  // the folder and its separator.
  const std::size_t prefijo = (carpeta / "").native().size();
  std::vector<std::string> v;
  std::error_code ec;
  fs::recursive_directory_iterator it(carpeta, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ec_tipo;
    if (it->symlink_status(ec_tipo).type() == fs::file_type::directory) continue;
    std::string rel = it->path().generic_string().substr(prefijo);
    if (!hechos.contains(rel)) v.push_back(std::move(rel));
  }
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace pelmo
