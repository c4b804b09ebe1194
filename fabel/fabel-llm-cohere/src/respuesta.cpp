#include "respuesta.hpp"

#include "fabel_llm_core/json.hpp"

namespace fabel_llm_cohere {

using fabel_llm_core::json::Regla;

base::Resultado<fabel_llm_core::ChatResponse, std::string> leer_respuesta(std::string_view cuerpo) {
  auto doc = fabel_llm_core::json::leer(cuerpo);
  if (!doc) return base::fallo(std::move(doc).error());
  fabel_llm_core::json::Lector l;
  fabel_llm_core::ChatResponse r;
  if (l.objeto(*doc, "respuesta")) {
    if (const auto* m = l.hijo(*doc, "message", Regla::Requerido))
      if (const auto* bloques = l.arreglo(*m, "content", Regla::VacioSiFalta))
        fabel_llm_core::json::juntar_textos(l, *bloques, r.text);
    r.stop_reason = l.texto(*doc, "finish_reason", Regla::Opcional);
    if (const auto* u = l.hijo(*doc, "usage", Regla::Opcional))
      if (const auto* t = l.hijo(*u, "tokens", Regla::Opcional)) {
        fabel_llm_core::TokenUsage uso;
        uso.input_tokens = l.cuenta(*t, "input_tokens", Regla::Opcional).value_or(0);
        uso.output_tokens = l.cuenta(*t, "output_tokens", Regla::Opcional).value_or(0);
        r.usage = uso;
      }
  }
  if (!l.ok()) return base::fallo(std::move(l.error));
  return r;
}

std::optional<std::string> leer_detalle(std::string_view cuerpo) {
  auto doc = fabel_llm_core::json::leer(cuerpo);
  if (!doc) return std::nullopt;
  fabel_llm_core::json::Lector l;
  std::optional<std::string> mensaje;
  if (l.objeto(*doc, "error")) mensaje = l.texto(*doc, "message", Regla::VacioSiFalta);
  if (!l.ok()) return std::nullopt;
  return mensaje;
}

}  // namespace fabel_llm_cohere
