// The users page's shared texts and rules.
#pragma once

#include <string>
#include <string_view>

#include "pelmo_panel/agentes.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::usuarios {

// `pelmo-users-short-password` with n = 10, in the request's language.
std::string clave_corta(const Pedido& pedido);

// 1 to 40 bytes of a-z, 0-9, ".", "-" and "_": the add form's pattern.
bool nombre_valido(std::string_view nombre);

// The users page (admins only): a row of forms per user with this panel's session counts,
// the add form and, with a history repository, the agents. `aviso` is HTML placed under the
// heading; callers that pass one set the status.
Respuesta pagina_usuarios(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion,
                          std::optional<std::string> aviso = std::nullopt);
// POST /_/users and POST /_/users/{name}/{action} ("role", "password", "revoke", "delete").
Respuesta alta_usuario(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);
Respuesta mover_usuario(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view nombre,
                        std::string_view accion);
// One change of the users file for an admin: 303 to the users page saying `hecho` of `quien`
// (`ir_hecho`), or the page with the reason and 422 (the read error under the page's own
// status). After a 303 the sessions of `cerrar`, when given, end in this panel.
Respuesta cambiar_usuarios(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion,
                           const auth::Usuarios::Cambio& cambio, std::string_view hecho, std::string_view quien,
                           std::optional<std::string_view> cerrar = std::nullopt);
// The agents of "agents.toml" beside the users file; nothing when it is missing or malformed.
std::vector<agentes::Agente> leer_agentes(const std::filesystem::path& usuarios);
// The whole list as that file, replaced atomically; the error is the system's text. Callers
// hold `escritura`.
base::Resultado<void, std::string> escribir_agentes(const std::filesystem::path& usuarios,
                                                    const std::vector<agentes::Agente>& lista);
// POST /_/agents: a delegation signed with the session's key (admins). POST
// /_/agents/{name}/revoke: the first record of that name revoked (admins). Both 303 to the
// users page, or that page with the reason and 422; a damaged agents file is never rewritten.
Respuesta alta_agente(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);
Respuesta revocar_agente(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view nombre);
// Who signed with `clave`: an agent of the agents file (its last record of that key
// decides), else the user whose name starts the label ("ana" or "ana (2)") provided that
// user's own key list holds the key (a label alone is a name anyone who writes the
// repository can choose), else nobody known. Reads both files; never fails.
agentes::Firmante firmante(const Panel& panel, const std::array<std::uint8_t, 32>& clave,
                           std::optional<std::string_view> etiqueta);

}  // namespace pelmo_panel::usuarios
