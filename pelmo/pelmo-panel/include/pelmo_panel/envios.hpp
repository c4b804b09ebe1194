// The site's form submissions, as the forms function module keeps them in its key-value store:
// one JSON object per "registro/…" key, keys growing with time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "keldo_core/funcion.hpp"

namespace pelmo_panel {

struct Envios {
  std::vector<nlohmann::json> registros;  // objects, newest (greatest key) first
  std::vector<std::string> columnas;      // submitted field names, in order of first appearance
};

// The "registro/" entries whose value is a JSON object and whose `sitio`, when it is a string
// and `host` is not empty, equals `host` ignoring ASCII case. Columns: every member but sitio,
// pagina, titulo, fecha_utc and formulario, each record's in the order its raw text names
// them (names not found as written follow, by bytes), walking the keys upwards.
Envios envios_de(const keldo_core::funcion::Almacen& almacen, std::string_view host);

}  // namespace pelmo_panel
