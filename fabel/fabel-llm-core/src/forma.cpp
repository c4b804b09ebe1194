/*
 * Reads a provider's reply by following the paths in a FormaRespuesta. leer_respuesta parses the
 * body, reads the choices through leer_opcion and texto_de, then the usage counts through cuenta.
 * They share one Lector, which keeps the first problem and makes later reads give nothing, so the
 * helpers return empty values and the error is looked at once, at the end.
 */
#include "fabel_llm_core/forma.hpp"

#include <optional>

namespace fabel_llm_core {

namespace {

using json::Lector;
using json::Regla;
using json::Valor;

// The object at the end of `pasos` from `v`, or nullptr when one is missing.
const Valor* bajar(Lector& l, const Valor* v, const std::vector<Paso>& pasos) {
  for (const Paso& p : pasos) {
    // A missing step ends the walk; whether that is also an error was settled by hijo from the
    // step's rule.
    if (v == nullptr) return nullptr;
    v = l.hijo(*v, p.nombre, p.regla);
  }
  return v;
}

std::optional<std::uint32_t> cuenta(Lector& l, const Valor& uso, const Ruta& ruta) {
  // An empty path means the provider has no such count, and ruta.back() below needs at least one
  // step.
  if (ruta.empty()) return std::nullopt;
  const Valor* v = &uso;
  for (std::size_t i = 0; v != nullptr && i + 1 < ruta.size(); ++i) v = l.hijo(*v, ruta[i].nombre, ruta[i].regla);
  if (v == nullptr) return std::nullopt;
  return l.cuenta(*v, ruta.back().nombre, ruta.back().regla);
}

std::string texto_de(Lector& l, const Valor& opcion, const FormaRespuesta& f) {
  const Valor* v = bajar(l, &opcion, f.hacia_texto);
  std::string texto;
  if (v == nullptr) return texto;
  if (f.texto_como == FormaRespuesta::Texto::Cadena) return l.texto(*v, f.texto.nombre, f.texto.regla).value_or("");
  const auto* elementos = l.arreglo(*v, f.texto.nombre, f.texto.regla);
  if (elementos == nullptr) return texto;
  if (f.texto_como == FormaRespuesta::Texto::Bloques) {
    json::juntar_textos(l, *elementos, texto);
    return texto;
  }
  for (const auto& p : *elementos) {
    if (!l.objeto(p, f.parte)) break;
    texto += l.texto(p, "text", Regla::Opcional).value_or("");
  }
  return texto;
}

void leer_opcion(Lector& l, const Valor& opcion, const FormaRespuesta& f, bool primera, ChatResponse& r) {
  auto texto = texto_de(l, opcion, f);
  auto fin = l.texto(opcion, f.fin, Regla::Opcional);
  // Later choices are read only so that their errors are found; their text is dropped.
  if (!primera) return;
  r.text = std::move(texto);
  r.stop_reason = std::move(fin);
}

}  // namespace

base::Resultado<Leida, std::string> leer_respuesta(std::string_view cuerpo, const FormaRespuesta& f) {
  auto doc = json::leer(cuerpo);
  if (!doc) return base::fallo(std::move(doc).error());
  Lector l;
  Leida r;
  if (l.objeto(*doc, "respuesta")) {
    if (f.opciones.nombre.empty()) {
      leer_opcion(l, *doc, f, true, r.respuesta);
    } else {
      const auto* opciones = l.arreglo(*doc, f.opciones.nombre, f.opciones.regla);
      for (std::size_t i = 0; opciones != nullptr && i < opciones->size() && l.ok(); ++i) {
        if (!l.objeto((*opciones)[i], f.opcion)) break;
        leer_opcion(l, (*opciones)[i], f, i == 0, r.respuesta);
      }
      r.sin_opciones = opciones != nullptr && opciones->empty();
    }
    // With no steps bajar would return the document itself, so an empty path has to be caught
    // first.
    if (const Valor* u = f.uso.empty() ? nullptr : bajar(l, &*doc, f.uso)) {
      TokenUsage uso;
      uso.input_tokens = cuenta(l, *u, f.entrada).value_or(0);
      uso.output_tokens = cuenta(l, *u, f.salida).value_or(0);
      std::optional<std::uint32_t> leidos;
      // The loop goes on after a hit so that a malformed count further along is still reported:
      // places holding nothing, 7 and 9 give 7.
      for (const Ruta& ruta : f.leidos_en_cache) {
        auto n = cuenta(l, *u, ruta);
        if (!leidos) leidos = n;
      }
      uso.cache_read_tokens = leidos.value_or(0);
      uso.cache_write_tokens = cuenta(l, *u, f.escritos_en_cache).value_or(0);
      r.respuesta.usage = uso;
    }
  }
  // A problem in any part read discards the whole reply, including text already gathered.
  if (!l.ok()) return base::fallo(std::move(l.error));
  return r;
}

}  // namespace fabel_llm_core
