// The site preview inside the panel: every GET outside "/_" answered from a projection of the
// site folder as it stands (drafts included), made afresh for each request.
#include <algorithm>

#include "base/utf8.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_panel {

namespace {

// The site's own scripts run as they will when published; no other host's script ever runs with
// the editor's session. (A sandboxed, opaque-origin page would get no session cookie on its
// own stylesheets, images and scripts, and show the site without any of them.)
constexpr std::string_view kPoliticaVistaTrabajo = "script-src 'self' 'unsafe-inline'; object-src 'none'";

Respuesta vista_defectos(const Pedido& p, const std::vector<pelmo_core::Defecto>& defectos) {
  return html(200, marco(p, p.t("pelmo-preview"), lista_defectos(p, defectos)));
}

// The file of `salida` the request's path names: the path itself, "index.html" added after a
// final "/", or a folder's index without its final "/".
const pelmo_proyectar::Pagina* pagina_de_vista(const pelmo_proyectar::Salida& salida, const std::string& ruta) {
  const std::string clave = ruta.ends_with('/') ? ruta + "index.html" : ruta;
  const std::string indice = clave + "/index.html";
  const auto& ps = salida.paginas;
  if (auto it = std::find_if(ps.begin(), ps.end(), [&](const auto& x) { return x.ruta == clave; }); it != ps.end())
    return &*it;
  if (auto it = std::find_if(ps.begin(), ps.end(), [&](const auto& x) { return x.ruta == indice; }); it != ps.end())
    return &*it;
  return nullptr;
}

// `cartel`, when given, goes into every HTML page: after the first "<body…>" tag, else first.
Respuesta servir_vista(const Pedido& p, const pelmo_proyectar::Salida& salida, std::string_view politica,
                       std::optional<std::string_view> cartel) {
  const pelmo_proyectar::Pagina* pagina = pagina_de_vista(salida, p.ruta);
  if (!pagina) return html(404, marco(p, "404", forma::esc(p.t("pelmo-not-found"))));
  auto bytes = pagina->leer();
  if (!bytes) return html(500, marco(p, "500", "<p class=error>" + forma::esc(bytes.error()) + "</p>"));
  const std::string_view tipo = tipo_de(pagina->ruta);
  Respuesta r;
  r.cabeceras = {{"content-type", std::string(tipo)},
                 {"cache-control", "no-store"},
                 {"content-security-policy", std::string(politica)}};
  r.cuerpo = std::move(*bytes);
  if (cartel && tipo.starts_with("text/html")) {
    std::string texto = base::utf8_reparado(r.cuerpo);
    std::size_t donde = 0;
    if (const auto cuerpo = texto.find("<body"); cuerpo != std::string::npos) {
      const auto cierre = texto.find('>', cuerpo);
      donde = cierre == std::string::npos ? cuerpo : cierre + 1;
    }
    texto.insert(donde, *cartel);
    r.cuerpo = std::move(texto);
  }
  return r;
}

}  // namespace

Respuesta Panel::vista_previa(const Pedido& p) {
  // Every worker reads and renders: the preview is one person's, waiting for this very page.
  auto leido = pelmo_core::carpeta::leer(config.fuente);
  if (!leido) return vista_defectos(p, leido.error());
  auto salida = pelmo_proyectar::proyectar(leido->proyecto, {.borradores = true});
  if (!salida) {
    std::vector<pelmo_core::Defecto> defectos = std::move(leido->defectos);
    for (auto& d : salida.error()) defectos.push_back(std::move(d));
    return vista_defectos(p, defectos);
  }
  return servir_vista(p, *salida, kPoliticaVistaTrabajo, std::nullopt);
}

}  // namespace pelmo_panel
