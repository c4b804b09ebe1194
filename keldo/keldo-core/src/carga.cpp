/*
 * Reads the main configuration file, then the site files in the "sites.d" folder beside it, and
 * joins them into one Config. Each file goes through leer_como, which reads the whole text with
 * leer_texto and hands it to a parser. The first file that fails ends the load, with a message
 * that begins with its path.
 */
#include "keldo_core/carga.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"
#include "keldo_core/notacion.hpp"

namespace keldo_core::carga {

namespace {

// Far above any real configuration; a device or a runaway file stops here with a message
// instead of taking all memory.
constexpr std::size_t kTopeArchivo = std::size_t{16} << 20;

}  // namespace

base::Resultado<std::string, std::string> leer_texto(const std::filesystem::path& ruta) {
  auto falla = [&](std::string_view por) { return base::fallo(ruta.string() + ": " + std::string(por)); };
  // Non-blocking, so that opening a FIFO does not wait for a writer before it is refused.
  const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return falla(std::strerror(errno));
  // Closes the descriptor on every return below. It is built only after open has succeeded, so it
  // never holds -1.
  struct Cerrar {
    int fd;
    ~Cerrar() { ::close(fd); }
  } cerrar{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return falla(std::strerror(errno));
  // Tests the open descriptor instead of the path, so the answer is about the very file that is
  // read next.
  if (!S_ISREG(st.st_mode)) return falla("no es un archivo regular");
  std::string texto;
  char bloque[65536];
  for (;;) {
    const ssize_t n = ::read(fd, bloque, sizeof bloque);
    // A signal can interrupt read before any data arrives; that is no failure, and the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return falla(std::strerror(errno));
    if (n == 0) break;
    // Checked before appending, so the text never grows past the limit; exactly 16 MiB still
    // passes.
    if (texto.size() + static_cast<std::size_t>(n) > kTopeArchivo) return falla("pasa de 16 MiB");
    texto.append(bloque, static_cast<std::size_t>(n));
  }
  if (!base::utf8_valido(texto)) return base::fallo(ruta.string() + ": stream did not contain valid UTF-8");
  return texto;
}

namespace {

template <class T>
base::Resultado<T, std::string> leer_como(const std::filesystem::path& ruta,
                                          base::Resultado<T, notacion::ErrorLectura> (*lector)(std::string_view)) {
  auto texto = leer_texto(ruta);
  if (!texto) return base::fallo(texto.error());
  auto valor = lector(*texto);
  if (!valor) return base::fallo(ruta.string() + ": " + notacion::mensaje(valor.error()));
  return *std::move(valor);
}

}  // namespace

base::Resultado<modelo::Config, std::string> cargar(const std::filesystem::path& ruta) {
  auto config = leer_como(ruta, &notacion::leer_config);
  if (!config) return config;

  const std::filesystem::path carpeta =
      (ruta.has_parent_path() ? ruta.parent_path() : std::filesystem::path(".")) / "sites.d";
  std::string extension(".");
  extension += notacion::kExtension;
  std::vector<std::filesystem::path> archivos;
  std::error_code ec;
  // A missing folder sets ec, the loop does not run and the main file's sites stand alone.
  for (std::filesystem::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
    if (it->path().extension() == extension) archivos.push_back(it->path());
  // Directory order is unspecified. Sorting makes the order of the sites repeatable, which matters
  // because the first of two sites with equally good names is the one chosen for a host.
  std::sort(archivos.begin(), archivos.end());

  for (const std::filesystem::path& archivo : archivos) {
    auto sitio = leer_como(archivo, &notacion::leer_sitio);
    if (!sitio) return base::fallo(sitio.error());
    config->sites.push_back(*std::move(sitio));
  }
  return config;
}

}  // namespace keldo_core::carga
