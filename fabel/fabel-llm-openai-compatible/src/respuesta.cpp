#include "respuesta.hpp"

#include "fabel_llm_core/json.hpp"

namespace fabel_llm_openai_compatible {

using fabel_llm_core::json::Regla;

base::Resultado<Leida, std::string> leer_respuesta(std::string_view cuerpo) {
  auto doc = fabel_llm_core::json::leer(cuerpo);
  if (!doc) return base::fallo(std::move(doc).error());
  fabel_llm_core::json::Lector l;
  Leida r;
  if (l.objeto(*doc, "respuesta")) {
    const auto* opciones = l.arreglo(*doc, "choices", Regla::Requerido);
    for (std::size_t i = 0; opciones != nullptr && i < opciones->size() && l.ok(); ++i) {
      const auto& o = (*opciones)[i];
      if (!l.objeto(o, "opción")) break;
      std::optional<std::string> texto;
      if (const auto* m = l.hijo(o, "message", Regla::Requerido)) texto = l.texto(*m, "content", Regla::Opcional);
      auto fin = l.texto(o, "finish_reason", Regla::Opcional);
      if (i == 0) {
        r.respuesta.text = texto.value_or("");
        r.respuesta.stop_reason = std::move(fin);
      }
    }
    r.sin_opciones = opciones != nullptr && opciones->empty();
    if (const auto* u = l.hijo(*doc, "usage", Regla::Opcional)) {
      fabel_llm_core::TokenUsage uso;
      uso.input_tokens = l.cuenta(*u, "prompt_tokens", Regla::Opcional).value_or(0);
      uso.output_tokens = l.cuenta(*u, "completion_tokens", Regla::Opcional).value_or(0);
      const auto aciertos = l.cuenta(*u, "prompt_cache_hit_tokens", Regla::Opcional);
      std::optional<std::uint32_t> en_cache;
      if (const auto* d = l.hijo(*u, "prompt_tokens_details", Regla::Opcional))
        en_cache = l.cuenta(*d, "cached_tokens", Regla::Opcional);
      uso.cache_read_tokens = aciertos ? *aciertos : en_cache.value_or(0);
      r.respuesta.usage = uso;
    }
  }
  if (!l.ok()) return base::fallo(std::move(l.error));
  return r;
}

std::optional<std::string> leer_detalle(std::string_view cuerpo) {
  return fabel_llm_core::json::mensaje_del_sobre(cuerpo);
}

}  // namespace fabel_llm_openai_compatible
