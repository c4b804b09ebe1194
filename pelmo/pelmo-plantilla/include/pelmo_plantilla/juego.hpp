// A set of compiled templates (partials are templates like any other) and the map from asset
// path to published URL. The projection fills it once per run and then renders pages from
// it; rendering only reads the set, so several threads may render from one set at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/resultado.hpp"
#include "pelmo_plantilla/error.hpp"
#include "pelmo_plantilla/plantilla.hpp"
#include "pelmo_plantilla/valor.hpp"

namespace pelmo_plantilla {

struct Juego {
  std::map<std::string, Plantilla, std::less<>> plantillas;
  // Asset path below the site's `assets/` folder → URL of its fingerprinted copy.
  std::map<std::string, std::string, std::less<>> recursos;

  // Compiles `texto` and stores it under `nombre`, replacing a template of that name; on a
  // compile error the set is left as it was.
  base::Resultado<void, Error> agregar(std::string_view nombre, std::string_view texto);

  // Renders the template `nombre` against `raiz`. On an error no partial output is given.
  base::Resultado<std::string, Error> renderizar(std::string_view nombre, const Valor& raiz) const;

  // Like `renderizar`, appending to `salida`: a caller that keeps one buffer across pages
  // renders without allocating. On an error `salida` is back at its former size.
  base::Resultado<void, Error> renderizar_en(std::string_view nombre, const Valor& raiz,
                                             std::string& salida) const;
};

}  // namespace pelmo_plantilla
