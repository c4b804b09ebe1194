// A mirror's build output. Files travel by reference, so a mirror of any size builds in bounded
// memory; each is opened here once, so a file that cannot be read fails the build now rather
// than halfway through writing it.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/archivo.hpp"
#include "base/descriptor.hpp"
#include "base/utf8.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_proyectar/ayudas.hpp"

namespace pelmo_espejo {

namespace fs = std::filesystem;

base::Resultado<pelmo_proyectar::Salida, std::string> salida(const fs::path& raiz, const std::optional<fs::path>& medios,
                                                             std::string_view idioma) {
  pelmo_proyectar::Salida s;
  for (auto& [ruta, archivo] : archivos(raiz, medios)) {
    // Non-blocking: a file swapped for a FIFO since the walk fails instead of hanging.
    base::Descriptor fd(::open(archivo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valido() || ::fstat(fd.get(), &st) != 0)
      return base::fallo(base::utf8_reparado(archivo.native()) + ": " + std::strerror(errno));
    s.paginas.push_back({std::move(ruta), {}, pelmo_proyectar::Archivo{archivo, static_cast<std::uint64_t>(st.st_size)}});
  }
  auto hay = [&](std::string_view r) {
    return std::any_of(s.paginas.begin(), s.paginas.end(), [&](const pelmo_proyectar::Pagina& p) { return p.ruta == r; });
  };
  if (hay("/pelmo-forms.js") && !hay("/pelmo-forms.json"))
    s.paginas.push_back({"/pelmo-forms.json", pelmo_proyectar::textos_formularios(idioma), std::nullopt});
  // Read beneath the root, bounded and without waiting: a link out of the site, a FIFO or a
  // device there is passed over like a missing file.
  if (auto redirecciones = base::leer_archivo_debajo(raiz, raiz / "_redirects", base::kTopeArchivoDeSitio))
    s.paginas.push_back({"/_redirects", std::string(reinterpret_cast<const char*>(redirecciones->data()), redirecciones->size()),
                         std::nullopt});
  return s;
}

}  // namespace pelmo_espejo
