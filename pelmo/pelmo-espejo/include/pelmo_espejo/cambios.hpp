// The panel's in-place edits replayed on a page's text. The editor sends its structural
// operations first, each with the path its element had at that moment, then the content
// changes with paths in the final tree; replaying them in order on a fresh tree passes through
// the browser's states. All or nothing: the first failing change is the whole answer.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultado.hpp"
#include "pelmo_core/mensaje.hpp"

namespace pelmo_espejo::dom {

struct Cambio {
  // Indices among visible children (elements but `script`), from the body down.
  std::vector<std::size_t> path;
  std::optional<std::string> html;  // new inner HTML, sanitized before it enters
  std::vector<std::pair<std::string, std::optional<std::string>>> attrs;  // a null value removes
  std::optional<std::string> op;    // "delete", "duplicate", "move_up", "move_down", "retag"
  std::optional<std::string> tag;   // what "retag" turns the element into
};

// A change as JSON: an object with those keys (others ignored; "path" required; "html", "op",
// "tag" may be null) or an array of the values in that order, trailing ones left off. A list
// of changes is an array of them. The errors are the reader's texts.
base::Resultado<Cambio, std::string> cambio_de(const nlohmann::json& valor);
base::Resultado<std::vector<Cambio>, std::string> cambios_de(const nlohmann::json& lista);
// The same from text, read strictly (a key given twice is an error).
base::Resultado<std::vector<Cambio>, std::string> leer_cambios(std::string_view texto);

// The new text of the page, or the message of the first change that cannot apply.
base::Resultado<std::string, pelmo_core::Mensaje> aplicar(std::string_view pagina, const std::vector<Cambio>& cambios);

}  // namespace pelmo_espejo::dom
