// Applying an approved proposal's files to the site folder, all or nothing as far as the file
// system allows: every target is checked first, every new content is staged beside its target,
// and only then are the staged files renamed into place and the removed ones deleted. Paths
// are resolved by the kernel beneath the site folder and never through a link
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS); a path that would cross or land on a link is left out.
// What the folder holds at those paths beforehand is read under the same rules. The caller
// holds the panel's write lock from that reading until the files are in place. Files are
// staged and placed on every CPU the process may use; a replaced or removed file's name is
// gone when `aplicar` returns, its space comes back later (`Retiro`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/resultado.hpp"

namespace pelmo_panel::aprobacion {

struct Escritura {
  std::string ruta;  // "/"-separated, relative to the site folder, already found safe
  base::Bytes contenido;
};

struct Plan {
  std::vector<Escritura> escribir;
  std::vector<std::string> borrar;
};

// A staged file now in place: which of the plan's writes, and its modification time and size
// as the staged file was closed (a rename keeps both).
struct Puesto {
  std::size_t escritura;  // index into `Plan::escribir`
  std::uint64_t modificado_ns = 0;
  std::uint64_t tamano = 0;
};

// What was left out because a link lies on its way, for the caller's log, and what was placed.
struct Aplicado {
  std::vector<std::string> saltados;
  std::vector<Puesto> puestos;
};

// Fails, with the site folder as it was, when a target is a folder, a parent cannot be made
// or a staged file cannot be written (a full disk); the text names the path and the cause.
// A failure while renaming or deleting (after every check passed) stops there and says so.
base::Resultado<Aplicado, std::string> aplicar(const std::filesystem::path& fuente, const Plan& plan);

// What the site folder holds now at each of `rutas`, looked at as `aplicar` would write there:
// beneath the folder and never through a link. A link on the way (or at the end) is `Enlace`,
// with no content: `aplicar` leaves such a path alone.
struct Actual {
  enum class Clase { Ausente, Archivo, Enlace };
  Clase clase = Clase::Ausente;
  base::Bytes contenido;  // Archivo only
};
// Fails, naming the path and the cause, on a folder where a file is asked for or a file that
// cannot be read.
base::Resultado<std::vector<Actual>, std::string> leer(const std::filesystem::path& fuente,
                                                       const std::vector<std::string>& rutas);

}  // namespace pelmo_panel::aprobacion
