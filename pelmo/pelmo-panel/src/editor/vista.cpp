// The editors' previews: the submitted values applied to the folder in memory, the site
// projected with drafts, and the one page returned with its stylesheets inlined.
#include <algorithm>

#include "base/utf8.hpp"
#include "entradas/editor.hpp"
#include "pelmo_panel/editor.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_proyectar/ayudas.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_panel::editor {

namespace carpeta = pelmo_core::carpeta;
namespace tema = pelmo_core::tema;

// Projects the whole site and picks one page from the result. A failed projection gives a null
// `html` with its defects; a successful one gives a string and an empty defect list.
nlohmann::json vista(const Pedido& p, const carpeta::Proyecto& proyecto, const std::optional<std::string>& pagina) {
  pelmo_proyectar::Opciones opciones;
  opciones.borradores = true;
  const auto salida = pelmo_proyectar::proyectar(proyecto, opciones);
  if (!salida) return {{"html", nullptr}, {"defects", editor::defectos_json(salida.error(), p.idioma)}};
  // Page files are matched by path, so a directory URL gets its file name: no page gives "/" and
  // then "/index.html", and "/blog/" gives "/blog/index.html".
  std::string ruta = pagina.value_or("/");
  if (ruta.ends_with('/')) ruta += "index.html";
  const auto& paginas = salida->paginas;
  auto elegida = std::ranges::find_if(paginas, [&](const auto& x) { return x.ruta == ruta; });
  // A page that was not projected falls back to the first HTML file; with none at all the text
  // stays empty.
  if (elegida == paginas.end())
    elegida = std::ranges::find_if(paginas, [](const auto& x) { return x.ruta.ends_with(".html"); });
  std::string texto;
  if (elegida != paginas.end())
    if (auto bytes = elegida->leer()) texto = editor::hojas_adentro(base::utf8_reparado(*bytes), paginas);
  return {{"html", std::move(texto)}, {"defects", nlohmann::json::array()}};
}

// Puts the submitted blocks into the loaded project and renders that, without writing the entry
// file. An error from con_bloques is a text id, translated for the 404.
Respuesta vista_bloques(Panel& panel, const Pedido& p, std::string_view tipo, std::string_view clave) {
  auto leido = panel.proyecto();
  if (!leido) return json_r(500, {{"error", "config"}});
  auto& proy = leido->proyecto;
  const auto* campo = editor::campo_de_bloques(proy.sitio, tipo);
  if (!campo) return json_r(404, {{"error", "type"}});
  if (proy.sitio.languages.empty()) return json_r(500, {{"error", "config"}});
  const std::string lengua = idioma(p, proy.sitio);
  auto bloques = leer_bloques_pedidos(p);
  if (!bloques) return json_r(400, {{"error", "json"}});
  if (auto r = con_bloques(proy, tipo, clave, lengua, campo->name, std::move(*bloques)); !r)
    return json_r(404, {{"error", p.t(r.error())}});
  // Stays empty when the entry has no URL in this language, and vista then shows the front page.
  std::optional<std::string> url;
  if (const auto* t = proy.sitio.tipo(tipo))
    if (const auto* e = editor::entrada(proy, tipo, clave)) url = pelmo_proyectar::url_de(proy.sitio, *t, *e, lengua);
  return json_r(200, vista(p, proy, url));
}

// Takes the same `theme` body as guardar_tema but skips the validation and the digest, since
// nothing is written.
Respuesta vista_tema(Panel& panel, const Pedido& p, const auth::Sesion& s) {
  if (s.rol == auth::Rol::Autor) return json_r(403, {{"error", "role"}});
  auto leido = panel.proyecto();
  if (!leido) return json_r(500, {{"error", "config"}});
  auto t = leer_tema_pedido(p);
  if (!t) return json_r(400, {{"error", "json"}});
  // Worked out before the theme is moved into the site below; a theme that does not resolve leaves
  // the list empty.
  nlohmann::json contraste = nlohmann::json::array();
  if (const auto resuelto = tema::resolver(*t)) contraste = editor::filas_contraste(*resuelto, p.idioma);
  auto& proy = leido->proyecto;
  proy.sitio.theme = std::move(*t);
  std::optional<std::string> pagina;
  if (const auto j = p.json(); j && j->is_object())
    if (auto it = j->find("page"); it != j->end() && it->is_string()) pagina = it->get<std::string>();
  nlohmann::json r = vista(p, proy, pagina);
  r["contrast"] = std::move(contraste);
  return json_r(200, r);
}

}  // namespace pelmo_panel::editor
