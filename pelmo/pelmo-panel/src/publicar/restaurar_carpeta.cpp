// A mirror folder returned to a publication: the unpublished changes it would lose, the offer
// and the restore itself.
#include "pelmo_espejo/restaurar.hpp"
#include "pelmo_panel/publicar.hpp"
#include "pelmo_panel/versiones.hpp"
#include "pelmo_publicar/imagenes.hpp"
#include "pelmo_publicar/paquete.hpp"

namespace pelmo_panel::publicar {

namespace {

// A missing field reads as an empty string, so callers can't tell it from one sent empty. For
// "overwrite" both mean not confirmed.
std::string campo(const Pedido& p, const char* k) {
  const auto it = p.forma.find(k);
  return it == p.forma.end() ? std::string() : it->second;
}

}  // namespace

// Builds the site as it stands now and compares it with the manifest of the publication named by
// `desde`. The result is one list of paths: added first, then changed, then removed. It fails with
// the joined build messages, or with the reading error when the manifest can't be had; an empty
// list means nothing differs.
base::Resultado<std::vector<std::string>, std::string> sin_publicar(const Panel& panel, const Pedido& p,
                                                                    std::string_view desde) {
  auto c = construir(panel);
  if (!c) {
    std::string t;
    for (const auto& d : c.error()) t += (t.empty() ? "" : "; ") + d.texto_es;
    return base::fallo(std::move(t));
  }
  std::optional<keldo_arbol::manifiesto::Manifiesto> antes;
  // A `desde` that doesn't parse as a hash is not an error: `antes` stays empty and the comparison
  // gets a null pointer instead of a manifest.
  if (const auto h = keldo_arbol::manifiesto::Hash::desde_hex(desde)) {
    // The filter refuses every path because only the manifest is used here, not the contents of
    // the files.
    auto l = leer_publicacion(panel, p, *h, [](std::string_view) { return false; });
    if (!l) return base::fallo(std::move(l).error());
    antes = std::move(l->manifiesto);
  }
  auto cambios = pelmo_publicar::cambios(antes ? &*antes : nullptr, c->principal);
  std::vector<std::string> r = std::move(cambios.agregadas);
  r.insert(r.end(), cambios.cambiadas.begin(), cambios.cambiadas.end());
  r.insert(r.end(), cambios.quitadas.begin(), cambios.quitadas.end());
  return r;
}

// Shows the form that posts to `restaurar_carpeta`. The overwrite checkbox appears only when there
// are unpublished changes to list, and `confirmar`, set when a restore was sent without it, adds
// its message only in that case.
Respuesta ofrecer_carpeta(Panel& panel, const Pedido& p, std::string_view hasta, std::string_view desde,
                          bool confirmar) {
  std::string c = "<h1>" + forma::esc(p.t("pelmo-history")) + "</h1><p>" +
                  forma::esc(p.ta("pelmo-restore-offer", {{"hash", std::string(hasta.substr(0, 16))}})) + "</p>";
  std::string casilla;
  if (auto lista = sin_publicar(panel, p, desde); lista && !lista->empty()) {
    c += "<p class=error>" + forma::esc(p.tn("pelmo-restore-unpublished", lista->size())) + "</p><ul>";
    // The count above gives the full total while the list stops at 30: with 45 paths the page says
    // 45 and names the first 30.
    for (std::size_t i = 0; i < lista->size() && i < 30; ++i)
      c += "<li><code>" + forma::esc((*lista)[i]) + "</code></li>";
    c += "</ul>";
    if (confirmar) c += "<p class=error>" + forma::esc(p.t("pelmo-restore-confirm-needed")) + "</p>";
    casilla = "<label><input type=checkbox name=overwrite value=1> " + forma::esc(p.t("pelmo-restore-overwrite")) +
              "</label> ";
  }
  // Both hashes travel back as hidden fields, since the restore needs `to` for what to write and
  // `from` to repeat the comparison.
  c += "<form method=post action=\"/_/restore-folder\">" + csrf_campo(p.sesion->second.csrf) +
       "<input type=hidden name=to value=\"" + forma::esc(hasta) + "\"><input type=hidden name=from value=\"" +
       forma::esc(desde) + "\">" + casilla + "<button>" + forma::esc(p.t("pelmo-restore-folder")) +
       "</button></form><p><a href=\"/_/history\">" + forma::esc(p.t("pelmo-history")) + "</a></p>";
  return html(200, marco(p, p.t("pelmo-history"), c));
}

// Restores the folder from the publication named in "to". The session is dereferenced at once, so
// the router must have checked it before calling.
Respuesta restaurar_carpeta(Panel& panel, const Pedido& p) {
  if (p.sesion->second.rol == auth::Rol::Autor) return html(403, "");
  const auto titulo = p.t("pelmo-history");
  const auto error = [&](std::uint16_t estado, std::string_view texto) {
    return html(estado, marco(p, titulo, "<p class=error>" + forma::esc(texto) + "</p>"));
  };
  const auto espejo_ = panel.espejo();
  if (!espejo_) return error(400, p.t("pelmo-restore-not-mirror"));
  const std::string hasta = campo(p, "to"), desde = campo(p, "from");
  const auto hash = keldo_arbol::manifiesto::Hash::desde_hex(hasta);
  if (!hash) return html(400, "");
  // The comparison runs again on the POST because the folder may have changed since the offer was
  // shown. Without overwrite=1, one pending change, or a comparison that fails, stops the restore
  // before anything is written.
  if (campo(p, "overwrite") != "1") {
    auto lista = sin_publicar(panel, p, desde);
    if (!lista || !lista->empty()) return ofrecer_carpeta(panel, p, hasta, desde, true);
  }
  const auto& [raiz, medios] = *espejo_;
  // Only what maps into the folder: a whole version would be refused for the server-made
  // files (a mirror root's "_redirects" is published as "/_redirects").
  auto leido = leer_publicacion(panel, p, *hash, [&](std::string_view r) {
    return pelmo_espejo::restaurar::en_disco(raiz, medios, r).has_value();
  });
  if (!leido) return error(200, leido.error());
  std::vector<std::pair<std::string, std::string>> archivos;
  for (auto& [ruta, bytes] : leido->archivos) archivos.emplace_back(ruta, std::string(bytes.begin(), bytes.end()));
  pelmo_publicar::imagenes::deshacer(archivos);
  // The lambda is called on the spot so that the write lock covers just the write to the folder:
  // reading the publication comes before it, and the page is built after it is released.
  base::Resultado<pelmo_espejo::restaurar::Restaurado, pelmo_espejo::ErrorES> hecho = [&] {
    std::lock_guard cierre(panel.escritura);
    return pelmo_espejo::restaurar::restaurar(raiz, medios, archivos, antes_de_escribir(panel.config.fuente));
  }();
  if (!hecho) return error(200, hecho.error().texto);
  return html(200, marco(p, titulo,
                         "<p class=aviso>" +
                             forma::esc(p.ta("pelmo-restore-folder-done",
                                             {{"hash", hasta.substr(0, 16)},
                                              {"written", std::to_string(hecho->escritos.size())},
                                              {"removed", std::to_string(hecho->quitados.size())}})) +
                             "</p><p><a href=\"/_/history\">" + forma::esc(titulo) + "</a></p>"));
}

}  // namespace pelmo_panel::publicar
