/*
 * Answers the palette requests in JSON: one lists the site's swatches, the other replaces a colour
 * throughout the site. Both turn away the `Autor` role first. The change checks its colours, takes
 * the write lock, and passes on a hook that stores a file's earlier content.
 */
#include <mutex>

#include <nlohmann/json.hpp>

#include "pelmo_espejo/paleta.hpp"
#include "pelmo_panel/espejo.hpp"
#include "pelmo_panel/versiones.hpp"

namespace pelmo_panel::espejo {

Respuesta ver_paleta(const auth::Sesion& sesion, const std::filesystem::path& raiz) {
  if (sesion.rol == auth::Rol::Autor) return json_r(403, {{"error", "role"}});
  return json_r(200, {{"swatches", pelmo_espejo::paleta::paleta(raiz)}});
}

Respuesta cambiar_paleta(Panel& panel, const Pedido& p, const auth::Sesion& sesion, const std::filesystem::path& raiz) {
  if (sesion.rol == auth::Rol::Autor) return json_r(403, {{"error", p.t("pelmo-forbidden")}});
  // A body without usable JSON becomes null, so `color` finds neither key and the answer is 400.
  const nlohmann::json cuerpo = p.json().value_or(nullptr);
  const auto color = [&](const char* clave) -> std::optional<pelmo_espejo::paleta::Color> {
    if (!cuerpo.is_object()) return std::nullopt;
    const auto it = cuerpo.find(clave);
    if (it == cuerpo.end() || !it->is_string()) return std::nullopt;
    return pelmo_espejo::paleta::leer_hex(it->get_ref<const std::string&>());
  };
  const auto de = color("from"), a = color("to");
  if (!de || !a) return json_r(400, {{"error", p.t("pelmo-palette-bad")}});
  // Taken after validation, so a bad request never waits for a writer.
  const std::lock_guard cerrojo(panel.escritura);
  const auto hecho = pelmo_espejo::paleta::cambiar_color(raiz, *de, *a, antes_de_escribir(panel.config.fuente));
  if (!hecho) return json_r(500, {{"error", hecho.error().texto}});
  return json_r(200, {{"ok", true}, {"files", hecho->rutas.size()}, {"replaced", hecho->reemplazos}});
}

}  // namespace pelmo_panel::espejo
