// The strict JSON reader for what other programs send us (editor changes, model replies): a
// document is read whole into nlohmann's value, except that an object naming a key twice is
// an error rather than a silent choice of one value, so two readers of the same text can
// never disagree on what it says. Nesting is bounded, so no input can exhaust the stack.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/resultado.hpp"

namespace foreign_json {

// The error text names the place: "json: duplicate key \"path\" at byte 14", or the
// reader's own message for malformed text.
base::Resultado<nlohmann::json, std::string> leer_estricto(std::string_view texto);

}  // namespace foreign_json
