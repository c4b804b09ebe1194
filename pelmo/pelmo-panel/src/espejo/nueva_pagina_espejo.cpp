/*
 * Offers a form that makes a new page of the mirror from an existing one, and handles its
 * submission. On success the browser is sent to the editor of the new page. On failure the same
 * form builder runs again with an error text, answers 422 and refills the fields from what was
 * posted, so the typed values survive.
 */
#include <mutex>

#include "pelmo_espejo/espejo.hpp"
#include "pelmo_panel/espejo.hpp"

namespace pelmo_panel::espejo {

Respuesta form_pagina(const Pedido& p, const auth::Sesion& sesion, const std::filesystem::path& raiz,
                      std::optional<std::string_view> error) {
  const auto campo = [&](const char* nombre) {
    const auto it = p.forma.find(nombre);
    return it == p.forma.end() ? std::string() : it->second;
  };
  // Option values are pretty routes, so the posted "from" is compared with `bonita` and not with
  // the raw `ruta`.
  const auto elegida = p.forma.find("from");
  std::string opciones;
  for (const auto& [ruta, archivo] : pelmo_espejo::paginas(raiz)) {
    const std::string bonita = pelmo_espejo::ruta_bonita(ruta);
    const std::string titulo = pelmo_espejo::titulo_de(archivo).value_or(bonita);
    const bool marcada = elegida != p.forma.end() && elegida->second == bonita;
    opciones += "<option value=\"" + forma::esc(bonita) + "\"" + (marcada ? " selected" : "") + ">" +
                forma::esc(titulo) + " — " + forma::esc(bonita) + "</option>";
  }
  std::string c = "<h1>" + forma::esc(p.t("pelmo-new-page")) + "</h1>";
  if (error) c += "<p class=error>" + forma::esc(*error) + "</p>";
  c += "<p class=aviso>" + forma::esc(p.t("pelmo-new-page-hint")) + "</p>";
  c += "<form method=post action=\"/_/new\">" + csrf_campo(sesion.csrf) + "<label>" +
       forma::esc(p.t("pelmo-new-page-from")) + " <select name=from>" + opciones + "</select></label><label>" +
       forma::esc(p.t("pelmo-new-page-path")) + " <input name=path required placeholder=\"" +
       forma::esc(p.t("pelmo-new-page-example")) + "\" value=\"" + forma::esc(campo("path")) + "\"></label><label>" +
       forma::esc(p.t("pelmo-new-page-title")) + " <input name=title value=\"" + forma::esc(campo("title")) +
       "\"></label><p><button>" + forma::esc(p.t("pelmo-create")) + "</button></p></form>";
  return html(error ? 422 : 200, marco(p, p.t("pelmo-new-page"), c));
}

Respuesta crear_pagina(Panel& panel, const Pedido& p, const auth::Sesion& sesion, const std::filesystem::path& raiz) {
  // The views point into `p.forma`, so they hold only while the request lives.
  const auto campo = [&](const char* nombre) -> std::optional<std::string_view> {
    const auto it = p.forma.find(nombre);
    if (it == p.forma.end()) return std::nullopt;
    return it->second;
  };
  // Held until the return, so creation cannot interleave with other writers that take
  // `panel.escritura`.
  const std::lock_guard cerrojo(panel.escritura);
  // A missing "from" or "path" becomes an empty string, while a missing "title" stays `nullopt`,
  // distinct from a title sent empty.
  const auto hecha =
      pelmo_espejo::nueva_pagina(raiz, campo("from").value_or(""), campo("path").value_or(""), campo("title"));
  if (hecha) return ir("/_/edit?page=" + forma::codificar(*hecha));
  return form_pagina(p, sesion, raiz, p.t("pelmo-new-page-bad") + " (" + hecha.error().en(p.idioma) + ")");
}

}  // namespace pelmo_panel::espejo
