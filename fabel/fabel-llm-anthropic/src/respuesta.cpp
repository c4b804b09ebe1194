/*
 * Describes the shape of a reply as a table and leaves the parsing to the shared reader of
 * fabel_llm_core, keeping only the response record or passing the reader's error on.
 */
#include "respuesta.hpp"

#include "fabel_llm_core/forma.hpp"

namespace fabel_llm_anthropic {

using fabel_llm_core::json::Regla;

base::Resultado<fabel_llm_core::ChatResponse, std::string> leer_respuesta(std::string_view cuerpo) {
  // Built on the first call and reused afterwards. The text and the input and output counts are
  // marked required; the two cache counts are not.
  static const fabel_llm_core::FormaRespuesta forma{
      .texto_como = fabel_llm_core::FormaRespuesta::Texto::Bloques,
      .texto = {"content", Regla::Requerido},
      .fin = "stop_reason",
      .uso = {{"usage"}},
      .entrada = {{"input_tokens", Regla::Requerido}},
      .salida = {{"output_tokens", Regla::Requerido}},
      .leidos_en_cache = {{{"cache_read_input_tokens"}}},
      .escritos_en_cache = {{"cache_creation_input_tokens"}}};
  auto r = fabel_llm_core::leer_respuesta(cuerpo, forma);
  if (!r) return base::fallo(std::move(r).error());
  return std::move(r->respuesta);
}

std::optional<std::string> leer_detalle(std::string_view cuerpo) {
  return fabel_llm_core::json::mensaje_del_sobre(cuerpo, {"type"});
}

}  // namespace fabel_llm_anthropic
