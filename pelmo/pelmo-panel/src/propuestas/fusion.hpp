// A proposal's change to one path carried onto the site folder as it stands now: the proposal
// changed the path from what the commit it grew from held (the origin) to what it proposes,
// while the folder may have moved on since. The folder's own change is never undone: where
// only the proposal changed the path its version is taken, where both changed it the two are
// merged as the repository merges files (`dorsk_merge::merge_de_archivo`: by structure when the
// extension names a language, else by lines), and where they cannot be merged it is a clash.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "propuestas/aplicar.hpp"
#include "base/bytes.hpp"

namespace pelmo_panel::aprobacion {

// A path's three versions; none where there is no file.
struct Versiones {
  std::optional<base::Bytes> origen;
  std::optional<base::Bytes> actual;
  std::optional<base::Bytes> propuesta;
};

struct Fusion {
  enum class Clase {
    Queda,     // the folder already holds the outcome
    Escribir,  // `contenido` replaces what the folder holds
    Borrar,    // the proposal removed a file the folder kept as it was
    Choque,    // both changed it and the changes do not merge: applying would lose one
  };
  Clase clase = Clase::Queda;
  base::Bytes contenido;
};

// `ruta` is the path in the site folder; its file name picks the merge's language. A file one
// side removed and the other changed, two different new files, and changes to a file that is
// not UTF-8 text on both sides are clashes; a merge that leaves conflict blocks is one too.
Fusion fusionar(std::string_view ruta, const Versiones& v);

// One path the proposal changed, with its origin and proposed versions (`actual` is filled
// from the folder by `planear`).
struct Cambio {
  std::string ruta;
  Versiones versiones;
};

struct PlanFusionado {
  Plan plan;
  std::vector<std::string> choques;  // every clashing path, in the order given
};

// The plan that carries every change onto the folder as `actuales` (one per change, from
// `leer`) found it. A path with a link on the way keeps the proposal's version: `aplicar`
// passes it over.
PlanFusionado planear(std::vector<Cambio> cambios, const std::vector<Actual>& actuales);

}  // namespace pelmo_panel::aprobacion
