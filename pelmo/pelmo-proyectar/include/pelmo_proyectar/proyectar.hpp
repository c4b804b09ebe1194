// The projection: a read site folder becomes the finished files of a static site (public and
// members-only), with the warnings that did not stop it and the pages that went into the
// search index; or the list of defects, at least one an error, that prevents it.
//
// Rendered pages are held as bytes; asset and media files are held as references to the
// site's own files (path and size) and streamed only when written out, so a site with
// gigabytes of media projects in bounded memory. Pages render in parallel; the result does
// not depend on the number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/resultado.hpp"
#include "keldo_core/busqueda.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/mensaje.hpp"

namespace pelmo_proyectar {

struct Opciones {
  // Show entries not yet published (never archived ones) and keep unreviewed machine
  // translations; drops the two publication defects of validation.
  bool borradores = false;
  // Threads that render pages; 0 means one per CPU the process may run on.
  unsigned hilos = 0;
};

// A file of the site carried by reference.
struct Archivo {
  std::filesystem::path origen;
  std::uint64_t tamano = 0;
  bool operator==(const Archivo&) const = default;
};

struct Pagina {
  std::string ruta;  // site path, beginning with "/"
  std::string bytes;  // the contents, unless `archivo` carries them
  std::optional<Archivo> archivo;

  std::uint64_t tamano() const { return archivo ? archivo->tamano : bytes.size(); }
  // The whole contents (reads a referenced file).
  base::Resultado<std::string, std::string> leer() const;
  // Writes the file below `carpeta` (leading "/" dropped, parent folders made, a ".." step
  // refused); a referenced file is copied by the system without passing through memory.
  base::Resultado<void, std::string> escribir_en(const std::filesystem::path& carpeta) const;
  bool operator==(const Pagina&) const = default;
};

// A page that went into the search index, with its searchable text.
struct Indexado {
  std::string idioma;
  keldo_core::busqueda::Documento documento;
  std::string texto;
  bool operator==(const Indexado&) const = default;
};

struct Salida {
  std::vector<Pagina> paginas;   // public files, by path bytes
  std::vector<Pagina> miembros;  // members-only files, by path bytes
  std::vector<std::string> inmutables;  // always {"/assets/*"}
  std::vector<pelmo_core::Defecto> defectos;  // warnings only
  std::vector<Indexado> documentos;
};

using Resultado = base::Resultado<Salida, std::vector<pelmo_core::Defecto>>;

// Validates the site, leaves unreviewed machine translations out unless drafts are shown,
// and runs the projection. The read site is not changed.
Resultado proyectar(const pelmo_core::carpeta::Proyecto& proyecto, const Opciones& opciones);

// The run itself, given the validation defects.
Resultado proyectar_con(const pelmo_core::carpeta::Proyecto& proyecto, const Opciones& opciones,
                        std::vector<pelmo_core::Defecto> defectos);

}  // namespace pelmo_proyectar
