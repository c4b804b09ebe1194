// The Publish page and action, and what they read of the destination.
#include "pelmo_panel/publicar.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <variant>

#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/remoto.hpp"
#include "pelmo_panel/boletin.hpp"
#include "pelmo_publicar/construir.hpp"
#include "pelmo_publicar/paquete.hpp"

namespace pelmo_panel::publicar {

namespace {

using keldo_arbol::manifiesto::Manifiesto;
using keldo_arbol::paquete::Paquete;
using pelmo_core::Defecto;

// The raw text of a file that could not be read or packed: the only defect of the failure.
std::vector<Defecto> solo(std::string texto) { return {Defecto{.ruta = {}, .texto_es = std::move(texto)}}; }

// One package's fate in a publish.
struct Nuevo {
  // In hex, as `Hash::hex` writes it; the pages show its first 16 digits.
  std::string hash;
};
// The destination took the package without making a new publication of it.
struct Igual {};
// The text is shown to the user as it came, escaped.
struct Fallo {
  std::string texto;
};
using Resultado = std::variant<Nuevo, Igual, Fallo>;

// Dereferences `destino` and `semilla` unchecked, so the caller must have tested both, as
// `publicar` does before building. keldo's own `Nuevo` is written with its full name because the
// one in this namespace hides it.
Resultado enviar(const Config& c, const Paquete& p, std::string_view nota) {
  const auto r = c.destino->clase == Destino::Clase::Almacen
                     ? pelmo_publicar::publicar_en_almacen(c.destino->ruta, p, *c.semilla, nota)
                     : keldo_arbol::remoto::publicar(c.destino->ruta, p, *c.semilla, nota);
  if (!r) return Fallo{r.error()};
  if (const auto* n = std::get_if<keldo_arbol::paquete::Nuevo>(&*r)) return Nuevo{n->hash.hex()};
  return Igual{};
}

// Counts the defects that are errors, so the number may be smaller than the list shown beneath it,
// which holds them all.
std::size_t errores(const std::vector<Defecto>& d) {
  return static_cast<std::size_t>(std::count_if(d.begin(), d.end(), [](const Defecto& x) { return x.es_error(); }));
}

Respuesta pagina(const Pedido& p, std::string_view cuerpo) { return html(200, marco(p, p.t("pelmo-publish"), cuerpo)); }

}  // namespace

// Builds the site from the source folder and packs the result twice, as the main package and the
// members' one. Any failure comes back as a list of defects, so callers have one way to show it.
// Defects that did not stop the build travel in the result.
base::Resultado<Construccion, std::vector<Defecto>> construir(const Panel& panel) {
  auto hecho = pelmo_publicar::construir(panel.config.fuente);
  if (!hecho) {
    auto no = std::move(hecho).error();
    // For a disk failure only the last defect's text is kept, rewrapped without a path; `back()`
    // relies on the list not being empty.
    if (no.por == pelmo_publicar::NoConstruido::Por::Disco)
      return base::fallo(solo(std::move(no.defectos.back().texto_es)));
    return base::fallo(std::move(no.defectos));
  }
  auto principal = pelmo_publicar::paquete(panel.config.arbol, hecho->salida);
  if (!principal) return base::fallo(solo(base::mensaje(principal.error())));
  auto miembros = pelmo_publicar::paquete_miembros(panel.config.arbol, hecho->salida);
  if (!miembros) return base::fallo(solo(base::mensaje(miembros.error())));
  return Construccion{std::move(*principal), std::move(*miembros), std::move(hecho->defectos)};
}

// `nullopt` covers no destination, a destination that cannot be opened or asked, and a tree with
// nothing published. Callers cannot tell these apart.
std::optional<Manifiesto> vigente(const Panel& panel) {
  if (!panel.config.destino) return std::nullopt;
  if (panel.config.destino->clase == Destino::Clase::Almacen) {
    auto almacen = keldo_arbol::almacen::Almacen::abrir(panel.config.destino->ruta);
    if (!almacen) return std::nullopt;
    auto v = (*almacen)->vigente(panel.config.arbol);
    if (!v) return std::nullopt;
    return *v->manifiesto;
  }
  auto m = keldo_arbol::remoto::vigente(panel.config.destino->ruta, panel.config.arbol);
  if (!m) return std::nullopt;
  return std::move(*m);
}

// `hasta` bounds only the connection to the control socket; the store branch does not look at it.
// As in `vigente`, every failure becomes `nullopt`.
std::optional<std::string> vigente_hash(const Panel& panel, keldo_arbol::remoto::Plazo hasta) {
  if (!panel.config.destino) return std::nullopt;
  if (panel.config.destino->clase == Destino::Clase::Almacen) {
    auto almacen = keldo_arbol::almacen::Almacen::abrir(panel.config.destino->ruta);
    if (!almacen) return std::nullopt;
    auto v = (*almacen)->vigente(panel.config.arbol);
    if (!v) return std::nullopt;
    return v->hash.hex();
  }
  auto s = keldo_arbol::remoto::Socket::conectar(panel.config.destino->ruta, hasta);
  if (!s) return std::nullopt;
  auto r = s->pedir({{"do", "current"}, {"tree", panel.config.arbol}});
  // A reply without a string in "current", such as null, counts as no current publication.
  if (!r || !r->is_object()) return std::nullopt;
  const auto it = r->find("current");
  if (it == r->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A preview only: nothing is kept from this build. `publicar` builds again, so files edited
// between the two requests go out as they are at that later moment.
Respuesta ver_publicar(Panel& panel, const Pedido& p) {
  const std::string titulo = "<h1>" + forma::esc(p.t("pelmo-publish")) + "</h1>";
  auto c = construir(panel);
  if (!c)
    return pagina(p, titulo + "<p class=error>" +
                         forma::esc(p.tn("pelmo-publish-defects", errores(c.error()))) +
                         "</p>" + lista_defectos(p, c.error()));
  const auto actual = vigente(panel);
  // A null manifest stands for no known publication, which includes a destination that could not
  // be read.
  const auto cambios = pelmo_publicar::cambios(actual ? &*actual : nullptr, c->principal);
  std::string cuerpo = titulo + lista_defectos(p, c->defectos);
  if (cambios.agregadas.empty() && cambios.cambiadas.empty() && cambios.quitadas.empty())
    return pagina(p, cuerpo + "<p>" + forma::esc(p.t("pelmo-publish-nothing")) + "</p>");
  // The pairs hold pointers so that the three path lists are not copied into the temporary list.
  for (const auto& [id, rutas] :
       {std::pair{"pelmo-publish-enter", &cambios.agregadas}, std::pair{"pelmo-publish-change", &cambios.cambiadas},
        std::pair{"pelmo-publish-leave", &cambios.quitadas}}) {
    if (rutas->empty()) continue;
    cuerpo += "<h3>" + forma::esc(p.t(id)) + " (" + std::to_string(rutas->size()) + ")</h3><ul>";
    // At most 200 paths are written, while the heading keeps the full count: with 350 paths it
    // says (350) above 200 items.
    for (std::size_t i = 0; i < rutas->size() && i < 200; ++i)
      cuerpo += "<li><code>" + forma::esc((*rutas)[i]) + "</code></li>";
    cuerpo += "</ul>";
  }
  // Authors can see the changes but get no button; `publicar` refuses them as well.
  if (p.sesion->second.rol != auth::Rol::Autor)
    cuerpo += "<form method=post action=\"/_/publish\">" + csrf_campo(p.sesion->second.csrf) + "<p><button>" +
              forma::esc(p.t("pelmo-publish")) + "</button></p></form>";
  return pagina(p, cuerpo);
}

// The order is fixed by what each step needs: build, note the current manifest, send the main
// package, send the members' one, and only then offer the newsletter and run the command. Once the
// main package is in, later failures add a message to the page and take nothing back.
Respuesta publicar(Panel& panel, const Pedido& p) {
  const auto& [token, sesion] = *p.sesion;
  if (sesion.rol == auth::Rol::Autor) return prohibido(p);
  if (!panel.config.destino || !panel.config.semilla)
    return pagina(p, "<p class=aviso>" + forma::esc(p.t("pelmo-publish-nokey")) + "</p>");
  auto c = construir(panel);
  if (!c) return pagina(p, lista_defectos(p, c.error()));
  const std::string nota = "pelmo-panel: " + sesion.usuario;
  std::optional<Manifiesto> anterior;
  // Read before sending, because afterwards `vigente` would return the manifest just published.
  // Only the newsletter uses it, so without `kv_boletin` the destination is not asked.
  if (panel.config.kv_boletin) anterior = vigente(panel);

  const Resultado principal = enviar(panel.config, c->principal, nota);
  std::optional<Resultado> miembros;  // none: not attempted
  // The members' package follows only when the main one was accepted, new or equal; a failed main
  // publish leaves it untouched.
  if (!std::holds_alternative<Fallo>(principal) && c->miembros) miembros = enviar(panel.config, *c->miembros, nota);

  std::string cuerpo;
  const auto hecho = [&](const std::string& hash) {
    return "<p class=aviso>" + forma::esc(p.ta("pelmo-publish-done", {{"hash", hash.substr(0, 16)}})) + "</p>";
  };
  const auto* nuevo = std::get_if<Nuevo>(&principal);
  if (nuevo)
    cuerpo += hecho(nuevo->hash);
  else if (std::holds_alternative<Igual>(principal))
    cuerpo += "<p>" + forma::esc(p.t("pelmo-publish-nothing")) + "</p>";
  else
    cuerpo += "<p class=error>" + forma::esc(std::get<Fallo>(principal).texto) + "</p>";
  // An equal main package offers no newsletter, as there is no new publication to announce.
  if (panel.config.kv_boletin && nuevo)
    cuerpo += boletin::ofrecer_boletin(panel, p, *c, anterior ? &*anterior : nullptr);
  // A failure is always told. A new members' hash is shown only when the main package was equal;
  // when that one was new, its own notice is already on the page.
  if (miembros) {
    if (const auto* f = std::get_if<Fallo>(&*miembros))
      cuerpo += "<p class=error>" + forma::esc(f->texto) + "</p>";
    else if (const auto* m = std::get_if<Nuevo>(&*miembros); m && std::holds_alternative<Igual>(principal))
      cuerpo += hecho(m->hash);
  }
  // Runs for a new main publication and gets its hash; neither an equal main package nor a new
  // members' one starts it.
  if (nuevo) {
    if (auto fallo = despues(panel, sesion.usuario, "publish", nuevo->hash))
      cuerpo +=
          "<p class=error>" + forma::esc(p.ta("pelmo-after-failed", {{"error", motivo_despues(p, *fallo)}})) + "</p>";
  }
  Respuesta r = pagina(p, cuerpo);
  // Set even when the command failed, since the publication itself stands.
  if (nuevo) r.se_publico = historia::SePublico{nuevo->hash};
  return r;
}

}  // namespace pelmo_panel::publicar
