/*
 * Saves in-place edits to a mirrored page, provided the client edited the content now on disk. The
 * digest sent with the request is compared with the file's, the changes are applied in memory, the
 * old content is kept as a version and only then is the file replaced.
 */
#include <mutex>

#include "debajo.hpp"
#include "pelmo_espejo/cambios.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_panel/espejo.hpp"
#include "pelmo_panel/guardar_espejo.hpp"
#include "pelmo_panel/versiones.hpp"

namespace pelmo_panel::espejo {

Respuesta guardar_espejo(Panel& panel, const Pedido& p, const std::filesystem::path& raiz) {
  if (!p.tipo.starts_with("application/json")) return json_r(400, {{"error", "json"}});
  auto pedido = guardar_espejo::Pedido2::leer(p.cuerpo);
  if (!pedido) return json_r(400, {{"error", "json"}});
  const auto archivo = pelmo_espejo::archivo_de(raiz, pedido->page);
  if (!archivo) return json_r(404, {{"error", p.t("pelmo-edit-bad-page")}});

  // Reading, comparing and writing share one lock, so no other holder can change the file between
  // the check and the replacement.
  const std::lock_guard cerrojo(panel.escritura);
  auto previos = debajo::leer(raiz, *archivo);
  // An unreadable file counts as an empty digest: a client that sends a digest gets the 409, and
  // only an empty one reaches the 500 below.
  const std::string actual = previos ? debajo::huella(*previos) : std::string();
  if (actual != pedido->digest) return json_r(409, {{"error", p.t("pelmo-edit-conflict")}, {"digest", actual}});
  if (!previos) return json_r(500, {{"error", "read"}});

  auto nuevo = pelmo_espejo::dom::aplicar(*previos, pedido->changes);
  if (!nuevo) return json_r(400, {{"error", p.t("pelmo-edit-bad-path") + ": " + nuevo.error().en(p.idioma)}});
  // A failed copy stops the save, so the page is not replaced without its old content being kept.
  if (auto copia = guardar_version(panel.config.fuente, pedido->page, *previos); !copia)
    return json_r(500, {{"error", p.t("pelmo-edit-failed") + ": " + copia.error().message()}});
  if (auto escrito = debajo::reemplazar(raiz, *archivo, *nuevo); !escrito)
    return json_r(500, {{"error", escrito.error()}});
  // The client needs this new digest for its next save; the old one would meet a 409.
  return json_r(200, {{"ok", true}, {"digest", debajo::huella(*nuevo)}});
}

}  // namespace pelmo_panel::espejo
