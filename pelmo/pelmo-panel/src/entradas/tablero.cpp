/*
 * Renders the board page: the project's defects first, then for each type of the site a table of
 * its entries with title, language links and state. Defects come from two places, the load itself
 * and the validator run over the loaded project, and are shown as one list. The function only
 * builds HTML and writes nothing.
 */
#include "pelmo_core/validar.hpp"
#include "pelmo_panel/entradas.hpp"

namespace pelmo_panel::entradas {

Respuesta tablero(Panel& panel, const Pedido& p) {
  auto leido = panel.proyecto();
  std::string cuerpo;
  if (!leido) {
    // A project that fails to load still gets a 200 page, with the load's errors in place of the
    // tables.
    cuerpo = lista_defectos(p, leido.error());
    return html(200, marco(p, p.t("pelmo-board"), cuerpo));
  }
  const auto& proyecto = leido->proyecto;
  const auto& sitio = proyecto.sitio;
  // Only the defects are moved out; `proyecto` and `sitio` refer to another member of `leido`,
  // which must stay alive to the end.
  std::vector<pelmo_core::Defecto> defectos = std::move(leido->defectos);
  for (auto& d : pelmo_core::validar::validar(proyecto)) defectos.push_back(std::move(d));
  cuerpo = lista_defectos(p, defectos);

  for (const auto& tipo : sitio.types) {
    std::vector<const pelmo_core::modelo::Entrada*> entradas;
    // Entries are grouped by the site's declared types, so one whose type is not declared appears
    // in no table.
    for (const auto& e : proyecto.entradas)
      if (e.tipo == tipo.name) entradas.push_back(&e);
    cuerpo += "<h2>" + forma::esc(tipo.name) + " <small>" +
              forma::esc(p.tn("pelmo-type-entries", entradas.size())) + "</small></h2><table>";
    for (const auto* e : entradas) {
      // The key stands in for the title when the site has no languages, or the title is absent or
      // not a string. The test on `languages` comes before `base()` is asked for.
      std::string titulo = e->clave;
      if (!sitio.languages.empty())
        if (const auto* v = e->campo(sitio.base(), "title", sitio))
          if (const auto* s = v->como<std::string>()) titulo = *s;
      std::string idiomas;
      for (const auto& idioma : sitio.languages) {
        const std::string href =
            "/_/e/" + forma::codificar(tipo.name) + "/" + forma::codificar(e->clave) + "?lang=" + idioma.code;
        std::string extra;
        // Absence is tested first, so a language without a version is faded and only an existing
        // one can be coloured as stale.
        if (!e->version(idioma.code))
          extra = " title=\"" + forma::esc(p.ta("pelmo-missing-lang", {{"lang", idioma.code}})) + "\" style=opacity:.4";
        else if (pelmo_core::validar::vieja(*e, sitio, idioma.code))
          extra = " title=\"" + forma::esc(p.t("pelmo-stale")) + "\" style=color:#b45f06";
        idiomas += "<a href=\"" + forma::esc(href) + "\"" + extra + ">" + forma::esc(idioma.code) + "</a> ";
      }
      const std::string estado(pelmo_core::modelo::palabra_de(e->estado));
      // The state's word is both a CSS class and the tail of a message key, so a new state needs a
      // `pelmo-state-` text.
      cuerpo += "<tr><td>" + forma::esc(titulo) + "</td><td>" + idiomas + "</td><td><span class=\"estado " + estado +
                "\">" + forma::esc(p.t("pelmo-state-" + estado)) + "</span></td></tr>";
    }
    cuerpo += "</table>";
  }
  return html(200, marco(p, p.t("pelmo-board"), cuerpo));
}

}  // namespace pelmo_panel::entradas
