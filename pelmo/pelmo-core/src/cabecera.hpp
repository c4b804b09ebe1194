// Turning a parsed front matter into a version's values: the reserved keys (slug, state, form,
// translated_from, assisted) are taken out and checked, every other key goes to `campos`.
#pragma once

#include <optional>

#include "pelmo_core/mensaje.hpp"
#include "pelmo_core/modelo.hpp"

namespace pelmo_core::carpeta {

struct Cabecera {
  std::optional<modelo::Estado> estado;  // a valid `state`, if given
  Hallazgos hallazgos;                   // refused values, by key
};

// Fills `version` (slug, forma, traducido_de, asistido, campos) from `tabla`, which it empties;
// a refused or absent slug leaves `version.slug` as it was (the key).
Cabecera leer_cabecera(modelo::Tabla&& tabla, modelo::Version& version);

}  // namespace pelmo_core::carpeta
