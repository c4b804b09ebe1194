/*
 * Builds the board of a static site, with its defects and a table of its pages, and answers the
 * JSON requests about its typefaces. Reading typefaces joins the families found with a total of
 * requests to Google. Changing one validates both names, then rewrites the site under the write
 * lock, with a hook that keeps earlier versions.
 */
#include <nlohmann/json.hpp>

#include "base/espacios.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_espejo/tipografia.hpp"
#include "pelmo_panel/espejo.hpp"
#include "pelmo_panel/versiones.hpp"

namespace pelmo_panel::espejo {

Respuesta tablero_espejo(const Pedido& p, const std::filesystem::path& raiz) {
  const auto paginas = pelmo_espejo::paginas(raiz);
  std::string c = "<h1>" + forma::esc(p.tn("pelmo-static-site", paginas.size())) + "</h1>";
  c += lista_defectos(p, pelmo_espejo::lint(raiz));
  c += "<h2>" + forma::esc(p.t("pelmo-pages")) + "</h2><table>";
  // Escaped once here, since the label is the same in each row.
  const std::string editar = forma::esc(p.t("pelmo-edit"));
  for (const auto& [ruta, archivo] : paginas) {
    const std::string direccion = pelmo_espejo::ruta_bonita(ruta);
    // A page without a title is listed by its address.
    const std::string titulo = pelmo_espejo::titulo_de(archivo).value_or(direccion);
    c += "<tr><td><a href=\"" + forma::esc(direccion) + "\" target=_blank>" + forma::esc(titulo) + "</a></td><td><code>" +
         forma::esc(direccion) + "</code></td><td><a href=\"/_/edit?page=" + forma::esc(forma::codificar(direccion)) +
         "\">" + editar + "</a></td></tr>";
  }
  c += "</table>";
  return html(200, marco(p, p.t("pelmo-board"), c));
}

Respuesta ver_tipografias(const Pedido& p, const std::filesystem::path& raiz) {
  // `p.sesion` must be set by the time this runs; the role is read straight from it.
  if (p.sesion->second.rol == auth::Rol::Autor) return json_r(403, {{"error", "role"}});
  nlohmann::json familias = nlohmann::json::array();
  for (const auto& f : pelmo_espejo::tipografia::tipografias(raiz)) {
    nlohmann::json j = f;
    // The role comes from a call to `rol()`, so it is added to the converted object in text form.
    j["role"] = pelmo_espejo::tipografia::texto(f.rol());
    familias.push_back(std::move(j));
  }
  std::size_t google = 0;
  // The counts come per route and are summed: routes with 1 and 3 requests report 4.
  for (const auto& [ruta, n] : pelmo_espejo::tipografia::pedidos_a_google(raiz)) google += n;
  return json_r(200, {{"families", std::move(familias)}, {"google", google}});
}

Respuesta cambiar_tipografia(Panel& panel, const Pedido& p, const std::filesystem::path& raiz) {
  if (p.sesion->second.rol == auth::Rol::Autor) return json_r(403, {{"error", p.t("pelmo-forbidden")}});
  const nlohmann::json cuerpo = p.json().value_or(nullptr);
  const auto nombre = [&](const char* clave) -> std::optional<std::string> {
    if (!cuerpo.is_object()) return std::nullopt;
    const auto it = cuerpo.find(clave);
    if (it == cuerpo.end() || !it->is_string()) return std::nullopt;
    // Trimmed before the check, so " Lora " is judged and used as "Lora". The view points into
    // `cuerpo`, hence the copy on return.
    const std::string_view limpio = base::recortar_espacios(it->get_ref<const std::string&>());
    if (!pelmo_espejo::tipografia::nombre_valido(limpio)) return std::nullopt;
    return std::string(limpio);
  };
  const auto de = nombre("from"), a = nombre("to");
  if (!de || !a) return json_r(400, {{"error", p.t("pelmo-fonts-bad")}});
  // The lock spans the whole replacement, including the copies made by the hook.
  const std::lock_guard cerrojo(panel.escritura);
  const auto hecho = pelmo_espejo::tipografia::cambiar_familia(raiz, *de, *a, antes_de_escribir(panel.config.fuente));
  if (!hecho) return json_r(500, {{"error", hecho.error().texto}});
  return json_r(200, {{"ok", true}, {"files", hecho->rutas.size()}, {"replaced", hecho->reemplazos}});
}

}  // namespace pelmo_panel::espejo
