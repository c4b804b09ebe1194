/*
 * Holds the two ends of a translation by a chat model: it builds the request from the texts and
 * turns the raw reply back into texts or a typed failure. Nothing here calls the model; the caller
 * sends the request in between. The same `Textos` must go to `pedido` and then to `respuesta`,
 * which checks the reply against the keys sent. `slug_de` and `campos_toml` then shape the
 * accepted texts for a version of the entry.
 */
#include "pelmo_panel/traducir.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "foreign_json/estricto.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::traducir {

namespace {

constexpr std::string_view kBlancos = " \t\r\n\f\v";

std::string_view recortar(std::string_view t) {
  // For " ab " the first non-blank is at 1 and the last at 2, so the length is 2 - 1 + 1 = 2. An
  // all-blank text returns early, as it has no such positions.
  const auto i = t.find_first_not_of(kBlancos);
  if (i == std::string_view::npos) return {};
  return t.substr(i, t.find_last_not_of(kBlancos) - i + 1);
}

bool en_blanco(std::string_view t) { return recortar(t).empty(); }

}  // namespace

// `detalle` depends on the class: the parser's error for `JsonIlegible`, the key of the field for
// `Falta`, unused for `SinJson`.
std::string MalaRespuesta::rotulo(const Pedido& p) const {
  switch (clase) {
    case Clase::SinJson: return p.t("pelmo-translate-no-json");
    case Clase::JsonIlegible: return p.ta("pelmo-translate-bad-json", {{"error", detalle}});
    case Clase::Falta: return p.ta("pelmo-translate-missing", {{"field", detalle}});
  }
  return {};
}

fabel_llm_core::ChatRequest pedido(std::string_view base, std::string_view destino, const Textos& textos) {
  std::string mensaje;
  try {
    mensaje = nlohmann::json(textos).dump(2);
  } catch (const nlohmann::json::exception&) {
    mensaje.clear();  // a text that is not UTF-8
  }
  fabel_llm_core::ChatRequest r;
  // The demand for exactly the same keys matches what `respuesta` enforces; change the two
  // together.
  r.system = "Sos un traductor profesional. Traducís el contenido de una página web del idioma «" + std::string(base) +
             "» al idioma «" + std::string(destino) +
             "». Recibís un objeto JSON y devolvés SOLO un objeto JSON con exactamente las mismas claves y los valores "
             "traducidos, sin comentarios ni bloques de código. Conservá el formato Markdown, los enlaces y su destino, "
             "las referencias que empiezan con @, los marcadores {{…}}, los nombres propios y las cifras.";
  r.messages.push_back({fabel_llm_core::ChatRole::User, std::move(mensaje), {}});
  // A reply cut inside its object by this cap fails to parse in `respuesta`, so half a translation
  // is not accepted.
  r.max_tokens = 8000;
  r.temperature = 0.2F;
  return r;
}

// Tolerates a code fence and prose around the object, but not a missing field: the result has
// exactly the keys of `enviados`, or the call fails.
base::Resultado<Textos, MalaRespuesta> respuesta(std::string_view texto, const Textos& enviados) {
  texto = recortar(texto);
  if (texto.starts_with("```")) {
    texto.remove_prefix(texto.starts_with("```json") ? 7 : 3);
    // Takes off closing fences one by one, with the blanks between them. On a text left blank,
    // `npos + 1` wraps to 0 and leaves it empty, which ends the loop.
    for (;;) {
      texto = texto.substr(0, texto.find_last_not_of(kBlancos) + 1);
      if (!texto.ends_with("```")) break;
      texto.remove_suffix(3);
    }
  }
  texto = recortar(texto);
  // In `Here: {"a":"b"} ok` the braces are at 6 and 14, so the 9 characters between them, both
  // included, are parsed.
  const auto abre = texto.find('{');
  const auto cierra = texto.rfind('}');
  if (abre == std::string_view::npos || cierra == std::string_view::npos || cierra < abre)
    return base::fallo(MalaRespuesta{MalaRespuesta::Clase::SinJson, {}});
  auto leido = foreign_json::leer_estricto(texto.substr(abre, cierra - abre + 1));
  if (!leido) return base::fallo(MalaRespuesta{MalaRespuesta::Clase::JsonIlegible, leido.error()});
  Textos out;
  // Walking the keys sent drops any the model added, and a blank value counts as missing. The
  // first failing key is the one reported.
  for (const auto& [clave, _] : enviados) {
    const auto it = leido->find(clave);
    if (it == leido->end() || !it->is_string() || en_blanco(it->get_ref<const std::string&>()))
      return base::fallo(MalaRespuesta{MalaRespuesta::Clase::Falta, clave});
    out.emplace(clave, it->get<std::string>());
  }
  return out;
}

// Keeps a-z and 0-9, strips the listed accents and turns each other run of characters into one
// hyphen, none at the start: "¿Qué es Año Nuevo?" gives "que-es-ano-nuevo".
std::string slug_de(std::string_view texto, std::string_view respaldo) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(texto.data(), static_cast<int32_t>(texto.size())));
  // The root locale keeps the result independent of the machine's: in a Turkish one, "I" would
  // become a dotless i and be lost.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
    const UChar32 c = u.char32At(i);
    char k = 0;
    switch (c) {
      case U'à': case U'á': case U'â': case U'ä': k = 'a'; break;
      case U'è': case U'é': case U'ê': case U'ë': k = 'e'; break;
      case U'ì': case U'í': case U'î': case U'ï': k = 'i'; break;
      case U'ñ': k = 'n'; break;
      case U'ò': case U'ó': case U'ô': case U'ö': k = 'o'; break;
      case U'ù': case U'ú': case U'û': case U'ü': k = 'u'; break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) k = static_cast<char>(c);
    }
    if (k != 0) out += k;
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.size() > 60) out.resize(60);
  // A title with no usable character, such as one all in Cyrillic, yields the fallback unchanged.
  return out.empty() ? std::string(respaldo) : out;
}

std::vector<std::pair<std::string, pelmo_core::modelo::Valor>> campos_toml(const Textos& campos) {
  std::vector<std::pair<std::string, pelmo_core::modelo::Valor>> out;
  for (const auto& [k, v] : campos) out.emplace_back(k, pelmo_core::modelo::Valor(v));
  return out;
}

}  // namespace pelmo_panel::traducir
