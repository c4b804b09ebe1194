/*
 * Describes where a Gemini reply keeps its text, finish reason and token counts, and leaves the
 * actual reading to the shared core reader.
 */
#include "respuesta.hpp"

#include "fabel_llm_core/forma.hpp"

namespace fabel_llm_gemini {

using fabel_llm_core::json::Regla;

base::Resultado<fabel_llm_core::Leida, std::string> leer_respuesta(std::string_view cuerpo) {
  // Built once, on the first call, and only read afterwards. With VacioSiFalta a missing
  // "candidates" counts as an empty list, not a parse error, which lets complete report it in its
  // own words.
  static const fabel_llm_core::FormaRespuesta forma{
      .opciones = {"candidates", Regla::VacioSiFalta},
      .opcion = "candidato",
      .hacia_texto = {{"content"}},
      .texto_como = fabel_llm_core::FormaRespuesta::Texto::Partes,
      .texto = {"parts", Regla::VacioSiFalta},
      .parte = "parte",
      .fin = "finishReason",
      .uso = {{"usageMetadata"}},
      .entrada = {{"promptTokenCount"}},
      .salida = {{"candidatesTokenCount"}},
      .leidos_en_cache = {{{"cachedContentTokenCount"}}}};
  return fabel_llm_core::leer_respuesta(cuerpo, forma);
}

std::optional<std::string> leer_detalle(std::string_view cuerpo) {
  return fabel_llm_core::json::mensaje_del_sobre(cuerpo);
}

}  // namespace fabel_llm_gemini
