/*
 * Builds the page of open proposals in two stages. The rows are listed under the history lock;
 * then, for each row, the lock is taken again just long enough to work out the change, and the
 * signer lookup and HTML follow without it. The role, the signer and the changed paths together
 * choose which forms a row shows.
 */
#include "base/codificacion.hpp"
#include "dorsk_vista/forge.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/propuestas.hpp"
#include "pelmo_panel/usuarios.hpp"
#include "propuestas/paginas.hpp"

namespace pelmo_panel::propuestas {

namespace {

using dorsk_store::diff_arbol::CambioArbol;
using dorsk_store::diff_arbol::TipoCambio;

// Left empty when the branch or the change cannot be read; `frase_de` then gives its "none" text
// and the row is still shown.
struct CambioDePropuesta {
  std::vector<CambioArbol> cambios;
  std::optional<dorsk_vista::rango::ResumenRango> resumen;
};

// What the proposal did since the commit it grew from; nothing when any of it is missing.
CambioDePropuesta cambio_de_propuesta(const dorsk_vista::base::PersistentRepo& repo,
                                      const dorsk_vista::forge::PropuestaRow& fila) {
  CambioDePropuesta r;
  auto tip = repo.refs.rama(fila.rama);
  if (!tip || !*tip) return r;
  auto cambio = propuestas::cambio_de(repo, **tip, fila.commit);
  if (!cambio) return r;
  r.cambios = std::move(cambio->cambios);
  // The code summary needs a starting commit, so without a common base only the file changes are
  // reported.
  if (cambio->origen) r.resumen = dorsk_vista::rango::resumen_de_rango(repo, *cambio->origen, fila.commit);
  return r;
}

std::string_view id_de_cambio(TipoCambio t) {
  switch (t) {
    case TipoCambio::Agregado: return "pelmo-change-agregado";
    case TipoCambio::Modificado: return "pelmo-change-modificado";
    // Leaves the switch so that the return below also covers any value not listed, and every path
    // returns.
    case TipoCambio::Borrado: break;
  }
  return "pelmo-change-borrado";
}

}  // namespace

Respuesta pagina_propuestas(Panel& panel, const Pedido& p, const auth::Sesion& s) {
  using forma::esc;
  if (!panel.config.repo_historia) return html(404, marco(p, "404", "<p>" + esc(p.t("pelmo-not-found")) + "</p>"));
  const std::filesystem::path& dir = *panel.config.repo_historia;
  // Declared outside the lock's scope because the rows are used long after it is released.
  std::vector<dorsk_vista::forge::PropuestaRow> filas;
  std::optional<std::string> fallo;
  {
    std::lock_guard h(panel.cerrojo_historia);
    // Held open here so that the listing's own opening shares this process's hold, after
    // `abrir_repo` has waited out another process's.
    auto repo = historia::abrir_repo(dir);
    if (!repo) {
      fallo = repo.error();
    } else if (auto r = dorsk_vista::forge::propuestas(dir, false)) {
      filas = std::move(*r);
    } else {
      fallo = dorsk_vista::error::mensaje(r.error());
    }
  }
  std::string cuerpo = "<h1>" + esc(p.ta("pelmo-proposals-title", {{"n", std::to_string(filas.size())}})) +
                       "</h1><p class=nota>" + esc(p.t("pelmo-proposals-how")) + "</p>";
  // A listing that failed is not the same as nothing to review.
  if (fallo) cuerpo += "<p class=error>" + esc(*fallo) + "</p>";
  const std::string csrf = csrf_campo(s.csrf);
  for (const auto& f : filas) {
    // A fresh value for each row, so a repository that fails to open here leaves this row without
    // changes instead of showing the previous row's.
    CambioDePropuesta cambio;
    {
      std::lock_guard h(panel.cerrojo_historia);
      if (auto repo = historia::abrir_repo(dir)) cambio = cambio_de_propuesta(*repo, f);
    }
    const std::string id = dorsk_vista::base::hex32(f.id);
    // Without a known name, the first 12 hex digits of the key stand in for the author.
    const std::string autor = f.autor_nombre.value_or(::base::hex(f.autor).substr(0, 12));
    // Called after the block above has released the history lock, as `decidir_propuesta` also
    // does.
    const agentes::Firmante quien = usuarios::firmante(panel, f.autor, f.autor_nombre);
    std::string linea;
    if (const auto* u = std::get_if<agentes::Firmante::Usuario>(&quien.caso)) {
      linea = p.ta("pelmo-signer-person", {{"who", u->nombre}});
    } else if (const auto* v = std::get_if<agentes::Firmante::Vigente>(&quien.caso)) {
      linea = p.ta("pelmo-signer-agent", {{"who", v->agente.name}, {"by", v->agente.principal}});
    } else if (const auto* c = std::get_if<agentes::Firmante::Cortado>(&quien.caso)) {
      linea = p.ta("pelmo-agent-cut", {{"name", c->agente.name}});
    } else {
      linea = p.t("pelmo-proposal-unknown-key");
    }
    std::string formas;
    // Authors get no forms; `decidir_propuesta` refuses that role as well, so hiding them is not
    // the only check.
    if (s.rol != auth::Rol::Autor) {
      std::string aprobar;
      // A path reserved for admins replaces the approve button with a note naming it, even when
      // the signer is approvable. The close form does not depend on either test.
      if (const auto rutas = propuestas::rutas_de_admin(s.rol, cambio.cambios))
        aprobar = "<span class=nota>" + esc(p.ta("pelmo-admin-only-scripts", {{"paths", *rutas}})) + "</span> ";
      else if (quien.aprobable())
        aprobar = "<form method=post action=\"/_/proposals/" + id + "/approve\" style=display:inline>" + csrf +
                  "<button>" + esc(p.t("pelmo-proposal-approve")) + "</button></form> ";
      formas = "<p>" + aprobar + "<form method=post action=\"/_/proposals/" + id + "/close\" style=display:inline>" +
               csrf + "<button>" + esc(p.t("pelmo-proposal-close")) + "</button></form></p>";
    }
    // The section's anchor is "p" and the first 12 hex digits of the id. The requests page links
    // to the same form, so both must change together. Titles, names and branches pass through
    // `esc` before they enter the HTML.
    cuerpo += "<section class=propuesta id=\"p" + id.substr(0, 12) + "\"><h2>" + esc(f.titulo) +
              "</h2><p class=frase>" + esc(propuestas::frase_de(p, cambio.cambios, cambio.resumen)) + "</p><p>" +
              esc(p.ta("pelmo-proposals-by", {{"who", autor}})) + " · " + esc(linea) + " · → <code>" + esc(f.rama) +
              "</code> · <a href=\"/_/preview/" + dorsk_vista::base::hex32(f.commit) + "\">" +
              esc(p.t("pelmo-proposals-preview")) + "</a></p>" + formas + "<ul>";
    // At most 40 paths are listed, while the gist above counts them all: with 55 changes it
    // reports 55 and the list stops at 40.
    const std::size_t n = std::min<std::size_t>(cambio.cambios.size(), 40);
    for (std::size_t i = 0; i < n; ++i)
      cuerpo += "<li><code>" + esc(cambio.cambios[i].ruta) + "</code> " + esc(p.t(id_de_cambio(cambio.cambios[i].tipo))) +
                "</li>";
    cuerpo += "</ul></section>";
  }
  // Shown only when the listing worked, since after a failure an empty list proves nothing.
  if (filas.empty() && !fallo) cuerpo += "<p>" + esc(p.t("pelmo-proposals-none")) + "</p>";
  return html(200, marco(p, p.t("pelmo-proposals"), cuerpo));
}

}  // namespace pelmo_panel::propuestas
