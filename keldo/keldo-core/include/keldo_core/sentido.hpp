// The meaning index of one language ("/pelmo-search/<code>.vec"): the word index's documents,
// their texts cut into overlapping chunks, and one embedding vector per chunk with the model that
// made them. Filled by the publishing step; this module only cuts texts and encodes the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "keldo_core/busqueda.hpp"
#include "lokia_verbo_core/vector.hpp"

namespace keldo_core::sentido {

struct Trozo {
  std::uint32_t documento = 0;  // its position in `documentos`
  std::string texto;            // exactly the text its vector was made from
};

struct IndiceSentido {
  std::uint32_t version = 1;
  std::string idioma;
  lokia_verbo_core::ModelId modelo;
  std::vector<busqueda::Documento> documentos;
  std::vector<Trozo> trozos;
  std::vector<std::vector<float>> vectores;  // one per chunk, in the order of `trozos`

  static IndiceSentido nuevo(std::string idioma, lokia_verbo_core::ModelId modelo);
  base::Bytes codificar() const;
};

// "/pelmo-search/<code>.vec".
std::string ruta_sentido(std::string_view idioma);

// Windows of at most 120 words starting every 90, each "<trimmed title>: <words>"; a text with no
// words gives the trimmed title alone, or nothing when that is empty too.
std::vector<std::string> trocear(std::string_view titulo, std::string_view texto);

}  // namespace keldo_core::sentido
