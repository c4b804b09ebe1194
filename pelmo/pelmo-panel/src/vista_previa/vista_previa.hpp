// The site preview: the working site folder, or a history commit's tree, projected for each
// request and served under the panel's origin with the isolated site's policy.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pelmo_panel/panel.hpp"

namespace pelmo_proyectar {
struct Salida;
}

namespace pelmo_panel::vista_previa {

// The preview's projected trees (at most 17, emptied whole when an 18th comes) and how many
// requests are reading each tree's folder now: a folder named in either is never removed.
struct Vistas {
  std::mutex m;
  std::map<std::string, std::shared_ptr<const pelmo_proyectar::Salida>, std::less<>> salidas;
  std::map<std::string, std::size_t, std::less<>> en_uso;
};
// The site preview, every GET outside "/_": the site folder as it stands, read and projected
// with drafts for each request; or, when the request names a history commit (`vista`) and
// the panel keeps a history, that commit's tree with a banner on its pages, where nothing runs.
Respuesta vista_previa(Panel& panel, const Pedido& pedido);
// GET /_/preview/{nombre}: "off" clears the choice (303 to the proposals), a commit that
// `commit_de` finds becomes it (303 to "/"), anything else is 404.
Respuesta elegir_vista(Panel& panel, const Pedido& pedido, std::string_view nombre);
// The commit a hexadecimal prefix of at least 6 digits names, and its tree: both ids in 64
// lowercase hex digits; none without a history, for any other name, and on every failure.
std::optional<std::pair<std::string, std::string>> commit_de(Panel& panel, std::string_view nombre);
// The projection of tree `arbol` (64 hex digits), drafts included, from its folder under
// "vistas" of the history folder: written out when missing (under `cerrojo_historia`, into
// "{arbol}.tmp", its links left out, then renamed), after which the least recently read
// folders beyond 20 are removed, never one that `vistas` holds. Fails with the text the
// error page shows, in the request's language.
base::Resultado<std::shared_ptr<const pelmo_proyectar::Salida>, std::string> salida_de(Panel& panel,
                                                                                       const Pedido& pedido,
                                                                                       std::string_view arbol);

}  // namespace pelmo_panel::vista_previa
