/*
 * Writes a new site folder from the fixed list that archivos() returns and marks each translation
 * with the fingerprint of its entry. crear() looks at every target path before it writes the first
 * file, so a clash is reported with the folder untouched. Each file then goes through poner(), and
 * marcar_traducciones() runs last because it reads the finished folder back from disk. A failure
 * halfway leaves the files already written in place.
 */
#include "pelmo_cli/andamio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <system_error>

#include "base/descriptor.hpp"
#include "pelmo_cli/mensajes.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/validar.hpp"

namespace pelmo::andamio {
namespace fs = std::filesystem;

namespace {

// Looks at the path itself, not at a link's target, so a dangling link counts as present. A path
// whose status cannot be read counts as absent; the creation that follows then meets the error.
bool existe(const fs::path& ruta) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(ruta, ec));
}

// Writes `contenido` at `ruta` in place. Links are never followed; `flags` adds O_CREAT|O_EXCL
// for a new file or O_TRUNC for one being rewritten. The error is errno.
base::Resultado<void, int> escribir(const fs::path& ruta, std::string_view contenido, int flags) {
  // The umask narrows 0666. O_NOFOLLOW makes the open fail when the last component is a link.
  base::Descriptor fd(::open(ruta.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0666));
  if (!fd.valido()) return base::fallo(errno);
  if (!base::escribir_todo(fd.get(), contenido)) return base::fallo(errno);
  return {};
}

}  // namespace

base::Resultado<void, std::string> crear(const fs::path& carpeta) {
  // `pelmo.toml` is what marks a folder as a site, so this case gets its own message ahead of the
  // general clash check.
  if (existe(carpeta / "pelmo.toml")) return base::fallo(ta("pelmo-cli-already-site", {{"dir", visible(carpeta)}}));
  for (const Archivo& a : archivos()) {
    const fs::path ruta = carpeta / a.ruta;
    if (existe(ruta)) return base::fallo(ta("pelmo-cli-scaffold-exists", {{"path", visible(ruta)}}));
  }
  for (const Archivo& a : archivos()) {
    if (auto r = poner(carpeta, a.ruta, a.contenido); !r) return r;
  }
  return marcar_traducciones(carpeta);
}

base::Resultado<void, std::string> poner(const fs::path& carpeta, std::string_view ruta, std::string_view contenido) {
  const fs::path destino = carpeta / ruta;
  std::error_code ec;
  // Folders that already exist are no error here, so files sharing a parent can be written one
  // after another.
  fs::create_directories(destino.parent_path(), ec);
  if (ec) return base::fallo(ec.message());
  // O_EXCL refuses a file that appeared after the check in crear(), so nothing is overwritten.
  if (auto r = escribir(destino, contenido, O_CREAT | O_EXCL); !r)
    return base::fallo(visible(destino) + ": " + std::generic_category().message(r.error()));
  return {};
}

base::Resultado<void, std::string> marcar_traducciones(const fs::path& carpeta) {
  auto leido = pelmo_core::carpeta::leer(carpeta);
  if (!leido) {
    std::string texto;
    // All defects are joined into one message, separated by "; ".
    for (const pelmo_core::Defecto& d : leido.error()) {
      std::ostringstream linea;
      linea << d;
      texto += (texto.empty() ? "" : "; ") + linea.str();
    }
    return base::fallo(texto);
  }
  const pelmo_core::modelo::Sitio& sitio = leido->proyecto.sitio;
  for (const pelmo_core::modelo::Entrada& entrada : leido->proyecto.entradas) {
    const std::string huella = pelmo_core::validar::huella(entrada, sitio);
    for (const auto& [idioma, version] : entrada.versiones) {
      // The base language is the source and carries no mark. A version already holding the current
      // fingerprint is skipped, so its file is not rewritten.
      if (idioma == sitio.base() || version.traducido_de == huella) continue;
      pelmo_core::modelo::Version marcada = version;
      marcada.traducido_de = huella;
      auto texto = pelmo_core::carpeta::texto_de(marcada, std::nullopt);
      if (!texto) return base::fallo(decir(texto.error()));
      // Without O_CREAT the file must still exist. The path comes from the version as it was read
      // and is not joined to `carpeta` again.
      if (auto r = escribir(marcada.ruta, *texto, O_TRUNC); !r) return base::fallo(std::generic_category().message(r.error()));
    }
  }
  return {};
}

}  // namespace pelmo::andamio
