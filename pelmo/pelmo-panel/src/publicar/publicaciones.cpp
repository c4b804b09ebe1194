// The publications of the site's tree: the history page, the rollback, and reading one
// publication's files from the destination.
#include <nlohmann/json.hpp>

#include "keldo_arbol/almacen.hpp"
#include "keldo_arbol/remoto.hpp"
#include "pelmo_panel/publicar.hpp"
#include "pelmo_proyectar/fechas.hpp"

namespace pelmo_panel::publicar {

namespace {

// The defaults matter: an entry from the control socket that lacks a field, or has it with another
// type, keeps 0 or the empty string.
struct Publicacion {
  std::string hash;
  std::uint64_t tiempo = 0;
  std::string nota;
};

// Newest first, or the read failure's text.
base::Resultado<std::vector<Publicacion>, std::string> entradas(const Config& c) {
  // Without a destination the result is an empty list and not a failure, so the history page shows
  // an empty table with no error.
  std::vector<Publicacion> e;
  if (!c.destino) return e;
  if (c.destino->clase == Destino::Clase::Almacen) {
    auto almacen = keldo_arbol::almacen::Almacen::abrir(c.destino->ruta);
    if (!almacen) return base::fallo(base::mensaje(almacen.error()));
    for (const auto& p : (*almacen)->historia(c.arbol)) e.push_back({p.hash.hex(), p.manifiesto.tiempo, p.manifiesto.nota});
    return e;
  }
  auto s = keldo_arbol::remoto::Socket::conectar(c.destino->ruta);
  if (!s) return base::fallo(std::move(s).error());
  auto r = s->pedir({{"do", "history"}, {"tree", c.arbol}});
  if (!r) return base::fallo(std::move(r).error());
  if (auto error = keldo_arbol::remoto::error(*r)) return base::fallo(std::move(*error));
  // A reply that is not an object is sent to `end()` here, so it fails in the next test together
  // with a missing or mistyped "history". The failure text is then the whole reply.
  const auto it = r->is_object() ? r->find("history") : r->end();
  if (it == r->end() || !it->is_array()) return base::fallo(r->dump());
  for (const auto& x : *it) {
    // One odd element does not spoil the list: what is not an object is skipped, and an object is
    // kept with whatever fields it has.
    if (!x.is_object()) continue;
    Publicacion en;
    if (auto h = x.find("hash"); h != x.end() && h->is_string()) en.hash = h->get<std::string>();
    // Only an unsigned integer is taken; a negative or fractional "created" leaves the time at 0.
    if (auto t = x.find("created"); t != x.end() && t->is_number_unsigned()) en.tiempo = t->get<std::uint64_t>();
    if (auto n = x.find("note"); n != x.end() && n->is_string()) en.nota = n->get<std::string>();
    e.push_back(std::move(en));
  }
  return e;
}

std::string error(std::string_view texto) { return "<p class=error>" + forma::esc(texto) + "</p>"; }

// keldo's refusals of a rollback, the same texts from the store and over the control socket,
// each beginning as written here, and what the panel says for them.
struct Negativa {
  // `comienzo` is compared with the start of keldo's text; `mensaje` is the catalog id shown in
  // its place.
  std::string_view comienzo, mensaje;
};
// Searched in order, the first match winning. The trailing space in the last two keeps them from
// matching a longer word that merely begins with "anterior".
constexpr Negativa kNegativas[] = {{"el árbol no tiene nada publicado", "pelmo-rollback-nothing"},
                                   {"es la primera publicación", "pelmo-rollback-first"},
                                   {"el anterior ", "pelmo-rollback-gone"},
                                   {"al anterior ", "pelmo-rollback-gone"}};

// What the control socket's client adds to a failed connection ("{path}: {reason}" before it).
constexpr std::string_view kSinServidor = " (¿está corriendo `keldo serve`?)";

// A failure of keldo's in the request's language: its refusals and its unanswered socket as
// catalog texts, any other failure (a system error, an unexpected reply) as it came.
std::string motivo_keldo(const Pedido& p, std::string_view texto) {
  for (const Negativa& n : kNegativas)
    if (texto.starts_with(n.comienzo)) return p.t(n.mensaje);
  // Only the part before the suffix reaches the catalog text: "/run/x: refused" followed by
  // `kSinServidor` gives "/run/x: refused" as `error`.
  if (texto.ends_with(kSinServidor))
    return p.ta("pelmo-control-down", {{"error", texto.substr(0, texto.size() - kSinServidor.size())}});
  return std::string(texto);
}

}  // namespace

// `elegir` decides which paths have their contents read; the manifest is wanted in any case, and a
// selector that refuses everything is a valid way to get just that. The failure is a text ready to
// show: from the catalog for a missing destination or publication, otherwise the one the store or
// the socket gave.
base::Resultado<keldo_arbol::manifiesto::Leido, std::string> leer_publicacion(
    const Panel& panel, const Pedido& p, const keldo_arbol::manifiesto::Hash& hash,
    const std::function<bool(std::string_view)>& elegir) {
  if (!panel.config.destino) return base::fallo(p.t("pelmo-publish-nokey"));
  if (panel.config.destino->clase == Destino::Clase::Control)
    return keldo_arbol::remoto::leer_rutas(panel.config.destino->ruta, hash, elegir);
  auto almacen = keldo_arbol::almacen::Almacen::abrir(panel.config.destino->ruta);
  if (!almacen) return base::fallo(base::mensaje(almacen.error()));
  // Asked before reading, so that a hash the store does not have gets a catalog message with its
  // first 16 digits. The control branch makes no such check and returns what `leer_rutas` says.
  if (!(*almacen)->manifiesto(hash)) return base::fallo(p.ta("pelmo-restore-missing", {{"hash", hash.hex().substr(0, 16)}}));
  auto r = (*almacen)->leer_rutas(hash, elegir);
  if (!r) return base::fallo(std::move(r).error().texto);
  return std::move(*r);
}

// Needs a session in `p.sesion`, which is dereferenced at once. Authors may see the history and
// compare, but get neither the restore nor the rollback buttons.
Respuesta historia(Panel& panel, const Pedido& p) {
  const auth::Sesion& sesion = p.sesion->second;
  const bool autor = sesion.rol == auth::Rol::Autor;
  const auto leidas = entradas(panel.config);
  // Gives `e` something to refer to when the read failed, so the rest of the page can go on with
  // zero rows.
  const std::vector<Publicacion> vacia;
  const auto& e = leidas ? *leidas : vacia;
  std::string cuerpo = "<h1>" + forma::esc(p.t("pelmo-history")) + "</h1>";
  // The read failure is told, not shown as a history without publications.
  if (!leidas) cuerpo += error(motivo_keldo(p, leidas.error()));
  const std::string desde = forma::esc(p.t("pelmo-diff-from")), hasta = forma::esc(p.t("pelmo-diff-to"));
  cuerpo += "<table><tr><th>" + desde + "</th><th>" + hasta + "</th><th></th><th></th><th></th><th></th><th></th></tr>";
  // Restoring writes to the folder's mirror, so the button needs `espejo()` to have a value as
  // well as a role other than author.
  const bool restaurar = !autor && panel.espejo().has_value();
  for (std::size_t i = 0; i < e.size(); ++i) {
    const std::string h = forma::esc(e[i].hash), corto = forma::esc(e[i].hash.substr(0, 16));
    // The buttons belong to the form `comparar` through their `form` attribute, because that form
    // comes after the table and the rows hold forms of their own, which HTML does not let nest. By
    // default row 0 is "to" and row 1 is "from": the newest against the one before it.
    const auto radio = [&](std::string_view nombre, std::string_view rotulo, bool marcada) {
      return "<td><input type=radio form=comparar name=" + std::string(nombre) + " value=\"" + h + "\" aria-label=\"" +
             std::string(rotulo) + " " + corto + "\"" + (marcada ? " checked" : "") + "></td>";
    };
    cuerpo += "<tr>" + radio("from", desde, i == 1) + radio("to", hasta, i == 0) + "<td><code>" + corto +
              "</code></td><td>" + pelmo_proyectar::fechas::dia(e[i].tiempo) + "</td><td>" + forma::esc(e[i].nota) +
              "</td><td>";
    // Each row is compared with the next, older one. With three entries, row 0 links 1 to 0, row 1
    // links 2 to 1, and row 2 has no link; the bound also keeps `e[i + 1]` inside the list.
    if (i + 1 < e.size())
      cuerpo += "<a href=\"/_/diff?from=" + forma::codificar(e[i + 1].hash) + "&amp;to=" + forma::codificar(e[i].hash) +
                "\">" + forma::esc(p.t("pelmo-diff")) + "</a>";
    cuerpo += "</td><td>";
    // `to` is this row's publication and `from` the newest in the list, whichever row is pressed.
    // `e[0]` exists because the loop has at least one entry.
    if (restaurar)
      cuerpo += "<form method=post action=\"/_/restore-folder\">" + csrf_campo(sesion.csrf) +
                "<input type=hidden name=to value=\"" + h + "\"><input type=hidden name=from value=\"" +
                forma::esc(e[0].hash) + "\"><button>" + forma::esc(p.t("pelmo-restore-folder")) + "</button></form>";
    cuerpo += "</td></tr>";
  }
  cuerpo += "</table>";
  // With fewer than two publications there is no pair to compare, so the form is left out.
  if (e.size() >= 2)
    cuerpo += "<form id=comparar method=get action=\"/_/diff\"><button>" + forma::esc(p.t("pelmo-diff-compare")) +
              "</button></form>";
  // Offered where there is a publication to go back to, or where the history could not tell.
  if (!autor && panel.config.destino && (!leidas || e.size() >= 2))
    cuerpo += "<form method=post action=\"/_/rollback\">" + csrf_campo(sesion.csrf) + "<button>" +
              forma::esc(p.t("pelmo-rollback")) + "</button></form>";
  return html(200, marco(p, p.t("pelmo-history"), cuerpo));
}

// The role is checked here again, since hiding the button on the history page does not stop a
// direct request. After the destination has gone back, the after-publish command runs, and then
// comes either the folder offer or the redirect to the history.
Respuesta rollback(Panel& panel, const Pedido& p) {
  const auth::Sesion& sesion = p.sesion->second;
  if (sesion.rol == auth::Rol::Autor) return html(403, "");
  // Catalog texts pass through `motivo_keldo` too; it hands back unchanged whatever matches none
  // of its patterns.
  const auto fallo = [&](std::string_view texto) {
    return html(200, marco(p, p.t("pelmo-history"), error(motivo_keldo(p, texto))));
  };
  // Must come before the rollback: afterwards the current hash would be the new one, and
  // `ofrecer_carpeta` needs the one that was replaced.
  const auto antes = vigente_hash(panel);
  std::string nuevo;
  if (!panel.config.destino) return fallo(p.t("pelmo-publish-nokey"));
  if (panel.config.destino->clase == Destino::Clase::Almacen) {
    auto almacen = keldo_arbol::almacen::Almacen::abrir(panel.config.destino->ruta);
    if (!almacen) return fallo(base::mensaje(almacen.error()));
    auto r = (*almacen)->rollback(panel.config.arbol);
    if (!r) return fallo(r.error().texto);
    nuevo = r->hex();
  } else {
    auto s = keldo_arbol::remoto::Socket::conectar(panel.config.destino->ruta);
    if (!s) return fallo(s.error());
    auto r = s->pedir({{"do", "rollback"}, {"tree", panel.config.arbol}});
    if (!r) return fallo(r.error());
    const auto it = r->is_object() ? r->find("hash") : r->end();
    // The reply is accepted only with a string hash that parses and has 64 characters. Otherwise
    // an error named by the reply is preferred, and the raw reply is the last resort.
    if (it == r->end() || !it->is_string() || !keldo_arbol::manifiesto::Hash::desde_hex(it->get<std::string>()) ||
        it->get<std::string>().size() != 64) {
      if (auto e = keldo_arbol::remoto::error(*r)) return fallo(*e);
      return fallo(r->dump());
    }
    // Parsed and written out again so that both branches leave `nuevo` in the form `Hash::hex`
    // gives.
    nuevo = keldo_arbol::manifiesto::Hash::desde_hex(it->get<std::string>())->hex();
  }
  // The rollback has already happened by now; a failing command is reported but does not undo it,
  // and the folder offer below is not reached.
  if (auto f = despues(panel, sesion.usuario, "rollback", nuevo))
    return fallo(p.ta("pelmo-after-failed", {{"error", motivo_despues(p, *f)}}));
  if (panel.espejo()) return ofrecer_carpeta(panel, p, nuevo, antes.value_or(""), false);
  return ir_hecho("/_/history", "rolled-back", nuevo.substr(0, 16));
}

}  // namespace pelmo_panel::publicar
