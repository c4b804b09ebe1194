/*
 * Describes where a Cohere reply keeps its text, stop reason and token counts, and picks the
 * message out of an error body.
 */
#include "respuesta.hpp"

#include "fabel_llm_core/forma.hpp"

namespace fabel_llm_cohere {

using fabel_llm_core::json::Regla;

base::Resultado<fabel_llm_core::ChatResponse, std::string> leer_respuesta(std::string_view cuerpo) {
  // With {"message": {"content": [{"type": "text", "text": "Hola"}]}} the text is "Hola"; without
  // usage.tokens the usage stays unset. No cache paths are given, so those counts stay 0.
  static const fabel_llm_core::FormaRespuesta forma{
      .hacia_texto = {{"message", Regla::Requerido}},
      .texto_como = fabel_llm_core::FormaRespuesta::Texto::Bloques,
      .texto = {"content", Regla::VacioSiFalta},
      .fin = "finish_reason",
      .uso = {{"usage"}, {"tokens"}},
      .entrada = {{"input_tokens"}},
      .salida = {{"output_tokens"}}};
  auto r = fabel_llm_core::leer_respuesta(cuerpo, forma);
  if (!r) return base::fallo(std::move(r).error());
  return std::move(r->respuesta);
}

std::optional<std::string> leer_detalle(std::string_view cuerpo) {
  auto doc = fabel_llm_core::json::leer(cuerpo);
  if (!doc) return std::nullopt;
  fabel_llm_core::json::Lector l;
  std::optional<std::string> mensaje;
  // An absent message gives empty text; a null one is a type error and gives nothing.
  if (l.objeto(*doc, "error")) mensaje = l.texto(*doc, "message", Regla::VacioSiFalta);
  if (!l.ok()) return std::nullopt;
  return mensaje;
}

}  // namespace fabel_llm_cohere
