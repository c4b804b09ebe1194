// Running the actions of a matching route, in order, against the walk state: some change
// the state (headers, encodings, path, query) and go on, the first that answers ends the
// walk. `buscar` is the file lookup shared by `Files` and `Tree`. Every action run leaves
// one trace line; files and trees are asked about only through the `Mundo`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "keldo_core/modelo.hpp"
#include "keldo_core/mundo.hpp"
#include "keldo_core/respuesta.hpp"
#include "keldo_core/traza.hpp"

namespace keldo_core::marcha {

namespace hallazgo {
struct Archivo {
  std::string ruta;  // canonical
  bool operator==(const Archivo&) const = default;
};
struct Listado {
  std::string ruta;  // canonical, ending in "/"
  bool operator==(const Listado&) const = default;
};
// A directory named without its "/": the URL-form target with "/" added, query included.
struct SinBarra {
  std::string a;
  bool operator==(const SinBarra&) const = default;
};
// "no está: …" with everything tried.
struct NoEsta {
  std::string texto;
  bool operator==(const NoEsta&) const = default;
};
}  // namespace hallazgo

using Hallazgo = std::variant<hallazgo::Archivo, hallazgo::Listado, hallazgo::SinBarra, hallazgo::NoEsta>;

// Tries each template (or "{path}" when there are none) in order: a file found, a directory
// with an index file, a listing when `browse`, a redirect for a directory named without its
// "/" (default template only). Paths with a segment beginning with "." are passed over
// unless `hidden`. Asks the `Mundo` nothing once the answer is known.
Hallazgo buscar(const modelo::Raiz& raiz, const std::vector<modelo::Plantilla>& plantillas,
                const std::vector<std::string>& indices, bool browse, bool hidden, const Recorrido& estado,
                const Mundo& mundo);

// Runs the actions of route `ruta` in order. Returns the first answer, or nothing when every
// action went on (the walk then tries the next route with the state as the actions left it).
std::optional<Respuesta> correr_acciones(size_t ruta, const std::vector<modelo::Accion>& acciones, bool pase,
                                         Recorrido& estado, const Mundo& mundo, traza::Traza& traza);

}  // namespace keldo_core::marcha
