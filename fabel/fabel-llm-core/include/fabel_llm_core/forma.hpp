// The one reader of the providers' 2xx replies: each provider describes in a `FormaRespuesta`
// where it keeps the text, the stop reason and the usage counts, and `leer_respuesta` reads them
// strictly with `json::Lector`. Members are read in the order the record lists them (each
// choice's text, then its stop reason, then the usage counts), so the first problem met, the
// one reported, is the same for every provider.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.hpp"
#include "fabel_llm_core/chat.hpp"
#include "fabel_llm_core/json.hpp"

namespace fabel_llm_core {

// One member and how it may be missing.
struct Paso {
  std::string_view nombre;
  json::Regla regla = json::Regla::Opcional;
};
// Nested objects down to a member: every step but the last is an object.
using Ruta = std::vector<Paso>;

struct FormaRespuesta {
  // The array of choices and what one is called in errors; no name: the reply is its one choice.
  // The first choice gives the text and the stop reason, every one is read.
  Paso opciones;
  std::string_view opcion;
  // In a choice: the objects down to the text's member, and what that member holds.
  std::vector<Paso> hacia_texto;
  enum class Texto : std::uint8_t {
    Cadena,   // the text itself
    Bloques,  // blocks {"type": "text", "text": …}, their texts joined
    Partes,   // objects named `parte` in errors, their optional "text" joined
  };
  Texto texto_como = Texto::Cadena;
  Paso texto;
  std::string_view parte;
  std::string_view fin;  // the stop reason's member in a choice (optional text)
  // The usage object's path (none: no usage); in it, each count's path. The cache reads may sit
  // in one of several places: the first present counts, all are read.
  Ruta uso;
  Ruta entrada, salida;
  std::vector<Ruta> leidos_en_cache;
  Ruta escritos_en_cache;
};

struct Leida {
  ChatResponse respuesta;
  bool sin_opciones = false;  // the array of choices was present and empty
};

// The reply, or the JSON reader's description of its first problem.
base::Resultado<Leida, std::string> leer_respuesta(std::string_view cuerpo, const FormaRespuesta& forma);

}  // namespace fabel_llm_core
