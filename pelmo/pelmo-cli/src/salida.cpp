#include "pelmo_cli/salida.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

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

}  // namespace

base::Resultado<Destino, std::string> Destino::abrir(const fs::path& carpeta) {
  std::error_code ec;
  fs::create_directories(carpeta, ec);
  if (ec) return base::fallo(ec.message());
  base::Descriptor fd(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valido()) return base::fallo(visible(carpeta) + ": " + del_sistema(errno));
  return Destino(carpeta, std::move(fd));
}

base::Resultado<void, std::string> Destino::escribir(std::string_view ruta_publica, std::string_view bytes) {
  const auto v = partes(ruta_publica);
  if (!v) return base::fallo(ta("pelmo-cli-unsafe-output", {{"path", ruta_publica}}));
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
  base::Descriptor archivo(::openat(padre, nombre.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!archivo.valido() || !base::escribir_todo(archivo.get(), bytes))
    return base::fallo(visible(mostrada) + ": " + del_sistema(errno));
  return {};
}

}  // namespace pelmo
