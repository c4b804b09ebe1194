// Unicode language identifiers (BCP 47 without extensions): language, then optional script,
// region and variants, separated by "-" or "_", letters in any case.
#pragma once

#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace lokia_localize {

struct Idioma {
  std::string lengua;     // lower case
  std::string escritura;  // title case, may be empty
  std::string region;     // upper case, may be empty
  std::string variantes;  // "_"-joined, upper case, may be empty

  // The ICU locale name, e.g. "es_PE".
  std::string nombre_icu() const;
};

// On failure, the description of the fault.
base::Resultado<Idioma, std::string> analizar_idioma(std::string_view codigo);

}  // namespace lokia_localize
