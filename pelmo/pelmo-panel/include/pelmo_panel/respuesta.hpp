// The panel's answers: a status, headers in sending order and a whole body, made by the three
// builders below so that every HTML page carries the same security and caching headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelmo_panel {

namespace historia {
// Set on a publish's response once the main tree was published: the history hand-off records
// the release from it. The new manifest's hash, 64 lowercase hex digits.
struct SePublico {
  std::string hash;
};
}  // namespace historia

struct Respuesta {
  std::uint16_t estado = 200;
  std::vector<std::pair<std::string, std::string>> cabeceras;  // names in lowercase
  std::string cuerpo;
  std::optional<historia::SePublico> se_publico;  // the response's one extension; never sent

  // The first value of `nombre`.
  std::optional<std::string_view> cabecera(std::string_view nombre) const;
};

// The policy of every panel page: nothing but its own inline style and same-origin images and
// forms; no script, no framing, no base override.
inline constexpr std::string_view kPoliticaContenido =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

// 303 to `destino`, or to "/_/" when it holds a control character other than tab.
Respuesta ir(std::string_view destino);
// `ir` with what was done added to the address's query, for the next page's frame to say in
// one line: `hecho` a word of the frame's notice table, `que` the name it was done to.
Respuesta ir_hecho(std::string_view destino, std::string_view hecho, std::string_view que = {});
// An HTML page with no-store, DENY, same-origin, nosniff and the content policy.
Respuesta html(std::uint16_t estado, std::string pagina);
// Compact JSON with no-store.
Respuesta json_r(std::uint16_t estado, const nlohmann::json& valor);
// The hidden field that carries the session's CSRF token in a form.
std::string csrf_campo(std::string_view csrf);
// Absent or null: empty; a string: its content; anything else: its compact JSON text.
std::string texto(const nlohmann::json* valor);

}  // namespace pelmo_panel
