#include "respuesta.hpp"

#include "fabel_llm_core/json.hpp"

namespace fabel_llm_gemini {

using fabel_llm_core::json::Regla;

base::Resultado<Leida, std::string> leer_respuesta(std::string_view cuerpo) {
  auto doc = fabel_llm_core::json::leer(cuerpo);
  if (!doc) return base::fallo(std::move(doc).error());
  fabel_llm_core::json::Lector l;
  Leida r;
  if (l.objeto(*doc, "respuesta")) {
    const auto* candidatos = l.arreglo(*doc, "candidates", Regla::VacioSiFalta);
    // Every candidate is read, so that a bad later one still makes the reply unreadable.
    for (std::size_t i = 0; candidatos != nullptr && i < candidatos->size() && l.ok(); ++i) {
      const auto& c = (*candidatos)[i];
      if (!l.objeto(c, "candidato")) break;
      std::string texto;
      if (const auto* contenido = l.hijo(c, "content", Regla::Opcional))
        if (const auto* partes = l.arreglo(*contenido, "parts", Regla::VacioSiFalta))
          for (const auto& p : *partes) {
            if (!l.objeto(p, "parte")) break;
            texto += l.texto(p, "text", Regla::Opcional).value_or("");
          }
      auto fin = l.texto(c, "finishReason", Regla::Opcional);
      if (i == 0) {
        r.respuesta.text = std::move(texto);
        r.respuesta.stop_reason = std::move(fin);
      }
    }
    r.sin_candidatos = candidatos != nullptr && candidatos->empty();
    if (const auto* u = l.hijo(*doc, "usageMetadata", Regla::Opcional)) {
      fabel_llm_core::TokenUsage uso;
      uso.input_tokens = l.cuenta(*u, "promptTokenCount", Regla::Opcional).value_or(0);
      uso.output_tokens = l.cuenta(*u, "candidatesTokenCount", Regla::Opcional).value_or(0);
      uso.cache_read_tokens = l.cuenta(*u, "cachedContentTokenCount", Regla::Opcional).value_or(0);
      r.respuesta.usage = uso;
    }
  }
  if (!l.ok()) return base::fallo(std::move(l.error));
  return r;
}

std::optional<std::string> leer_detalle(std::string_view cuerpo) {
  return fabel_llm_core::json::mensaje_del_sobre(cuerpo);
}

}  // namespace fabel_llm_gemini
