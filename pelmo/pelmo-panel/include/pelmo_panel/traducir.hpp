// Machine translation of entries: the panel's translation model (a label such as
// "anthropic/claude-sonnet-4-6": backend, a slash and the model the client reports, and a
// shared chat client whose key comes from the environment), the request it is sent, the
// reading of its reply and the slug made from a translated title. Pure functions.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "fabel_llm_core/chat.hpp"
#include "pelmo_core/valor.hpp"

namespace pelmo_panel {
struct Pedido;
}

namespace pelmo_panel::traducir {

struct Traductor {
  std::string etiqueta;
  std::shared_ptr<const fabel_llm_core::ChatClient> cliente;
};

// Text key → text, in ascending key order: what is sent and what comes back.
using Textos = std::map<std::string, std::string, std::less<>>;

// Why a reply cannot be used: no object in it, an object that does not read (`detalle`: the
// reader's text), or a sent key missing, not a string or blank (`detalle`: the key).
struct MalaRespuesta {
  enum class Clase : std::uint8_t { SinJson, JsonIlegible, Falta };
  Clase clase = Clase::SinJson;
  std::string detalle;

  // The reason in the request's language.
  std::string rotulo(const Pedido& pedido) const;
  bool operator==(const MalaRespuesta&) const = default;
};

// The system text naming both languages, the texts as one pretty-printed JSON object (empty
// when it cannot be written), 8000 tokens at most, temperature 0.2.
fabel_llm_core::ChatRequest pedido(std::string_view base, std::string_view destino, const Textos& textos);
// The reply's object (a code fence and prose around it are dropped, a key twice is bad JSON)
// reduced to the sent keys, each a non-blank string taken as received.
base::Resultado<Textos, MalaRespuesta> respuesta(std::string_view texto, const Textos& enviados);
// Lower-cased, accents of Spanish letters dropped, every other run of characters one "-",
// none leading or trailing, 60 characters at most; `respaldo` when nothing is left.
std::string slug_de(std::string_view texto, std::string_view respaldo);
// The translated fields as front-matter strings, in the map's order.
std::vector<std::pair<std::string, pelmo_core::modelo::Valor>> campos_toml(const Textos& campos);

}  // namespace pelmo_panel::traducir
