/*
 * Revokes one agent from the list stored beside the users and shows the outcome. The list is read,
 * changed and written back under one lock, and any error from that work is carried out of the
 * locked block. An error then becomes the users page with its message, while success redirects.
 */
#include <algorithm>

#include "pelmo_panel/agentes.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

Respuesta agentes::rechazo_de_agente(Panel& panel, const Pedido& p, const auth::Sesion& s, std::string_view mensaje) {
  Respuesta r = panel.pagina_usuarios(p, s, "<p class=error>" + forma::esc(mensaje) + "</p>");
  // Only a page that rendered well becomes 422; another status from pagina_usuarios is kept.
  if (r.estado == 200) r.estado = 422;
  return r;
}

Respuesta Panel::revocar_agente(const Pedido& p, const auth::Sesion& s, std::string_view nombre) {
  if (s.rol != auth::Rol::Admin) return prohibido(p);
  std::optional<std::string> fallo;
  {
    std::lock_guard l(escritura);
    auto todos = agentes::leer(config.usuarios);
    if (!todos) {
      fallo = todos.error();
    } else {
      const auto it = std::find_if(todos->agent.begin(), todos->agent.end(),
                                   [&](const agentes::Agente& a) { return a.name == nombre; });
      // An unknown or already revoked name writes nothing and still ends in the redirect, so
      // repeating the request is harmless.
      if (it != todos->agent.end() && !it->revoked) {
        it->revoked = true;
        if (auto escrito = escribir_agentes(config.usuarios, todos->agent); !escrito) fallo = escrito.error();
      }
    }
  }
  // A revocation that did not happen must not look done: the agent would still be trusted.
  if (fallo) return agentes::rechazo_de_agente(*this, p, s, *fallo);
  return ir("/_/users");
}

}  // namespace pelmo_panel
