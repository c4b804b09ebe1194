// `pelmo import json-blog`: a blog kept as "entradas.json" plus one HTML body per entry
// ("entradas/{slug}.html", English bodies in "entradas/en") becomes posts of the site's
// "post" type, one file per entry and per English translation. What cannot be brought over
// becomes a note, never a failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/resultado.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo::importar {

struct Informe {
  std::vector<std::string> avisos;  // in the current language, in the order they arose
  std::size_t entradas = 0;
  std::size_t traducciones = 0;
  std::size_t borradores = 0;
};

// Reads the blog below `fuente` ("scripts/blog/fuente" when that folder exists) and writes
// the posts into `sitio`/content/post. An error text when the list cannot be read or a file
// cannot be written.
base::Resultado<Informe, std::string> construir(const std::filesystem::path& fuente, const std::filesystem::path& sitio);

// Copies the fields of one entry (or of its "en" object) into `campos` under the site's
// names, and adds a note for each key it does not know.
void tabla(pelmo_core::modelo::Tabla& campos, const nlohmann::json& objeto, bool base,
           std::vector<std::string>& avisos, std::string_view slug);

}  // namespace pelmo::importar
