// Publishing and the publications' history: what a publish would send, built by the very
// pipeline of `pelmo publish`; what is live at the destination; the publish page and its
// action; the history of publications with compare and rollback; a mirror folder returned to a
// publication; and the after-publish command every publish and rollback runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldo_arbol/manifiesto.hpp"
#include "keldo_arbol/paquete.hpp"
#include "keldo_arbol/remoto.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::publicar {

// What a publish of the site folder would send: the tree `arbol`, its members-only tree when
// the site has members-only files, and the warnings met on the way.
struct Construccion {
  keldo_arbol::paquete::Paquete principal;
  std::optional<keldo_arbol::paquete::Paquete> miembros;
  std::vector<pelmo_core::Defecto> defectos;
};
// The packages `pelmo publish` would send, built by its very pipeline (so the panel never
// publishes what the verb refuses), or the defects that stop it, at least one an error.
// Blocks: reads the folder, talks to the embeddings daemon when the site asks for it.
base::Resultado<Construccion, std::vector<pelmo_core::Defecto>> construir(const Panel& panel);
// What is live for `arbol` now, from the store or over the control socket; none without a
// destination, without a publication, or on any failure. Block without a time limit (the
// socket's), so they run on the blocking pool like every handler.
std::optional<keldo_arbol::manifiesto::Manifiesto> vigente(const Panel& panel);
// `hasta` bounds the wait on the control socket.
std::optional<std::string> vigente_hash(const Panel& panel, keldo_arbol::remoto::Plazo hasta = std::nullopt);
// A publication named by its hash and the files of it `elegir` keeps, each checked, read
// from the destination; the failure is a text for the user in the request's language.
base::Resultado<keldo_arbol::manifiesto::Leido, std::string> leer_publicacion(
    const Panel& panel, const Pedido& pedido, const keldo_arbol::manifiesto::Hash& hash,
    const std::function<bool(std::string_view ruta)>& elegir);
// GET /_/history: the publications newest first, with the compare and rollback forms; a
// read failure is one error paragraph above an empty table, still status 200.
Respuesta historia(Panel& panel, const Pedido& pedido);
// POST /_/rollback: the current publication's base made current again, then the
// after-publish command with "rollback"; 303 to the history, or the failure's page.
Respuesta rollback(Panel& panel, const Pedido& pedido);
// GET /_/diff?from=&to=: two publications compared page by page (every role).
Respuesta comparar(Panel& panel, const Pedido& pedido);
// What a publish now would change against the publication `desde` (64 hex digits; any
// other text: against nothing): added, then changed, then removed paths. Fails with the
// build's defects joined by "; " or the reading's text.
base::Resultado<std::vector<std::string>, std::string> sin_publicar(const Panel& panel, const Pedido& pedido,
                                                                    std::string_view desde);
// The offer to return a mirror folder to the publication `hasta`, listing the unpublished
// changes against `desde` with a confirmation box; `confirmar` adds that it is needed.
Respuesta ofrecer_carpeta(Panel& panel, const Pedido& pedido, std::string_view hasta, std::string_view desde,
                          bool confirmar);
// POST /_/restore-folder: the mirror folder made equal to the publication `to`, every file
// replaced or removed keeping its previous copy; unpublished changes need `overwrite=1`.
Respuesta restaurar_carpeta(Panel& panel, const Pedido& pedido);
// GET and POST "/_/publish".
Respuesta ver_publicar(Panel& panel, const Pedido& pedido);
Respuesta publicar(Panel& panel, const Pedido& pedido);

// Runs the after-publish command (`sh -c`, in the site folder, its own session, the five
// PELMO_* variables, standard input empty) and waits at most `limite_despues`, when the
// whole process group is killed. Nothing when there is no command or it succeeded; else
// "pelmo-after-timeout", the start's system error, or "{status} · {last stderr lines}".
std::optional<std::string> despues(const Panel& panel, std::string_view usuario, std::string_view accion,
                                   std::string_view hash);
// The after-publish command's failure as the page shows it: the timeout's catalog text in the
// request's language, any other reason as it is.
std::string motivo_despues(const Pedido& pedido, std::string_view motivo);

}  // namespace pelmo_panel::publicar
