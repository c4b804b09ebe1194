// The WordPress REST interface of an absorbed site, read through the crawler so that its wait,
// user agent and size limit hold for every request: one JSON document, or a paged collection.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_absorber/absorber.hpp"

namespace pelmo_absorber::contenido {

class Api {
 public:
  Api(Url base, Absorber& absorbedor) : base(std::move(base)), absorbedor(absorbedor) {}

  // The document at `ruta` resolved against `base`, whatever its shape.
  base::Resultado<nlohmann::json, Mensaje> json(std::string_view ruta);
  // Every item of "wp-json/wp/v2/NAME?per_page=100&page=N" + `sufijo`, in arrival order. A
  // failing first page is an error; a failing later page ends the collection. So does a page
  // repeating an earlier one byte for byte (a server that ignores "page=", or one that cycles),
  // and so do the crawler's limits, the file limit counting pages and the total size limit
  // counting their bodies (the report's `tope` is then set).
  base::Resultado<std::vector<nlohmann::json>, Mensaje> coleccion_con(std::string_view nombre, std::string_view sufijo);
  // The same paging over the path `pagina(N)`; a page that is not a list fails with
  // "pelmo-abs-not-a-list" naming `nombre`.
  base::Resultado<std::vector<nlohmann::json>, Mensaje> paginado(const std::function<std::string(std::int32_t)>& pagina,
                                                                 std::string_view nombre);

  Url base;
  Absorber& absorbedor;
};

}  // namespace pelmo_absorber::contenido
