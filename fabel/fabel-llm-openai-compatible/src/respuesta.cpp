/*
 * Describes the chat-completions JSON to the shared readers of fabel_llm_core, which do the
 * parsing for both replies and error bodies.
 */
#include "respuesta.hpp"

#include "fabel_llm_core/forma.hpp"

namespace fabel_llm_openai_compatible {

using fabel_llm_core::json::Regla;

base::Resultado<fabel_llm_core::Leida, std::string> leer_respuesta(std::string_view cuerpo) {
  // Built on the first call and then shared: initialization of a local static is thread-safe, and
  // later calls only read it. "choices" and its "message" are required.
  static const fabel_llm_core::FormaRespuesta forma{
      .opciones = {"choices", Regla::Requerido},
      .opcion = "opción",
      .hacia_texto = {{"message", Regla::Requerido}},
      .texto = {"content"},
      .fin = "finish_reason",
      .uso = {{"usage"}},
      .entrada = {{"prompt_tokens"}},
      .salida = {{"completion_tokens"}},
      // DeepSeek counts cache hits at the top; the others inside the prompt's details.
      .leidos_en_cache = {{{"prompt_cache_hit_tokens"}}, {{"prompt_tokens_details"}, {"cached_tokens"}}}};
  return fabel_llm_core::leer_respuesta(cuerpo, forma);
}

std::optional<std::string> leer_detalle(std::string_view cuerpo) {
  return fabel_llm_core::json::mensaje_del_sobre(cuerpo);
}

}  // namespace fabel_llm_openai_compatible
