#include "respuesta.hpp"

#include "fabel_llm_core/json.hpp"

namespace fabel_llm_anthropic {

using fabel_llm_core::json::Regla;

base::Resultado<fabel_llm_core::ChatResponse, std::string> leer_respuesta(std::string_view cuerpo) {
  auto doc = fabel_llm_core::json::leer(cuerpo);
  if (!doc) return base::fallo(std::move(doc).error());
  fabel_llm_core::json::Lector l;
  fabel_llm_core::ChatResponse r;
  if (l.objeto(*doc, "respuesta")) {
    if (const auto* bloques = l.arreglo(*doc, "content", Regla::Requerido))
      fabel_llm_core::json::juntar_textos(l, *bloques, r.text);
    r.stop_reason = l.texto(*doc, "stop_reason", Regla::Opcional);
    if (const auto* u = l.hijo(*doc, "usage", Regla::Opcional)) {
      fabel_llm_core::TokenUsage uso;
      uso.input_tokens = l.cuenta(*u, "input_tokens", Regla::Requerido).value_or(0);
      uso.output_tokens = l.cuenta(*u, "output_tokens", Regla::Requerido).value_or(0);
      uso.cache_read_tokens = l.cuenta(*u, "cache_read_input_tokens", Regla::Opcional).value_or(0);
      uso.cache_write_tokens = l.cuenta(*u, "cache_creation_input_tokens", Regla::Opcional).value_or(0);
      r.usage = uso;
    }
  }
  if (!l.ok()) return base::fallo(std::move(l.error));
  return r;
}

std::optional<std::string> leer_detalle(std::string_view cuerpo) {
  return fabel_llm_core::json::mensaje_del_sobre(cuerpo, {"type"});
}

}  // namespace fabel_llm_anthropic
