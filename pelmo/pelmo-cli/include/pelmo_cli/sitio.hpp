// A site folder as the verbs read it: every defect found is printed on standard error, one
// indented line each, and the verb goes on only when none of them is an error. Also what
// the verbs share after that: the finished output of a read site and the signing seed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_arbol/manifiesto.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/mensaje.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo {

// Prints each defect in the current locale; returns how many are errors.
std::size_t mostrar(const std::vector<pelmo_core::Defecto>& defectos);

// Reads and validates the folder: reading defects, then validation defects, all printed.
// Fails with `pelmo-cli-unreadable` when the folder is no site at all, and with the count
// of errors (`pelmo-cli-errors`) when there is any.
base::Resultado<pelmo_core::carpeta::Proyecto, std::string> leer_y_validar(const std::filesystem::path& carpeta);

// Reads the folder and prints its reading defects only, as the preview does at each rebuild.
// Fails with the count of errors (`pelmo-cli-errors`) when the folder is no site at all.
base::Resultado<pelmo_core::carpeta::Proyecto, std::string> leer_sitio(const std::filesystem::path& carpeta);

// What a projection is for: `check` makes it to see that the site builds, after
// `leer_y_validar`; the preview rebuilds it at every edit, drafts included, after `leer_sitio`.
enum class Para { Revisar, Vista };

// Projects a read site (`carpeta` is its folder) without writing anything. `check` prints the
// defects the projection adds to those validation already showed; the preview prints its
// defects only when it refuses. Fails with the count of errors (`pelmo-cli-errors`) when it
// refuses. A mirror site's output is its files as they are; it fails with the first file that
// cannot be read.
base::Resultado<pelmo_proyectar::Salida, std::string> salida_de(const pelmo_core::carpeta::Proyecto& proyecto,
                                                                const std::filesystem::path& carpeta, Para para);

// The output that ships (`build`, `publish`, `server install`): `pelmo_publicar::construir`,
// its defects printed. Fails with `pelmo-cli-unreadable` when the folder is no site, the
// count of errors when there is any, or the text of a file that could not be read.
base::Resultado<pelmo_proyectar::Salida, std::string> construir_y_mostrar(const std::filesystem::path& carpeta,
                                                                          bool borradores);

// The 32-byte seed written as 64 hex digits in `ruta`. A file that others may read is
// still used, with a warning line.
base::Resultado<keldo_arbol::manifiesto::Semilla, std::string> semilla(const std::filesystem::path& ruta);

}  // namespace pelmo
