// The work requests and proposals pages, and the decision on a proposal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::propuestas {

// GET /_/requests: the open work requests with their proposals (every role; 404 without a
// history); `aviso` is HTML under the heading. POST /_/requests: one request signed with the
// session's key (editors and admins); a store failure is 500.
Respuesta pagina_pedidos(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion,
                         std::optional<std::string> aviso = std::nullopt);
Respuesta alta_pedido(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);
// GET /_/proposals: the open proposals, each with its signer, gist, files and, for editors
// and admins, the approve (only when approvable) and close forms. 404 without a history.
Respuesta pagina_propuestas(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);
// POST /_/proposals/{id}/approve|close (editors and admins). Approving applies the proposed
// commit's files to the site folder all or nothing, only for a signer that may be approved
// and a commit of that signer, and closes the work requests its title names.
Respuesta decidir_propuesta(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view id,
                            std::string_view accion);

}  // namespace pelmo_panel::propuestas
