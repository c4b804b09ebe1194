/*
 * Chooses the handler for each request to the panel. A request first meets the few addresses that
 * answer without a session, then the session check, then the token check for a POST. After that
 * the path is split into segments and compared with fixed patterns, the mirror's table before the
 * general ones. The order matters: handlers below the checks receive a session that is known to
 * exist, and a mirror route hides a general one with the same pattern.
 */
#include <span>

#include "auth/login.hpp"
#include "envios/paginas.hpp"
#include "pelmo_panel/boletin.hpp"
#include "pelmo_panel/comentarios.hpp"
#include "pelmo_panel/editor.hpp"
#include "pelmo_panel/entradas.hpp"
#include "pelmo_panel/espejo.hpp"
#include "pelmo_panel/historia.hpp"
#include "pelmo_panel/medios.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_panel/pedidos.hpp"
#include "pelmo_panel/publicar.hpp"
#include "pelmo_panel/usuarios.hpp"
#include "pelmo_panel/visitas.hpp"
#include "propuestas/paginas.hpp"
#include "vista_previa/vista_previa.hpp"

namespace pelmo_panel {

namespace {

// Path segments: every leading slash removed, then split at each slash, empty ones kept.
std::vector<std::string_view> segmentos(std::string_view ruta) {
  while (ruta.starts_with('/')) ruta.remove_prefix(1);
  // The views point into the caller's path, which must outlive them. "/_/users" gives "_" and
  // "users"; "/_/" gives "_" and an empty segment; "/" gives one empty segment, so the list is
  // never empty.
  std::vector<std::string_view> s;
  for (;;) {
    const auto i = ruta.find('/');
    // Pushed before the test for the end: with no slash left, `substr` takes the whole rest, and
    // the last segment is kept.
    s.push_back(ruta.substr(0, i));
    if (i == std::string_view::npos) return s;
    ruta.remove_prefix(i + 1);
  }
}

// A route: fixed words, "*" for any one segment.
using Patron = std::initializer_list<std::string_view>;

// Matches the whole path, not a prefix. The equal sizes checked first let `s` advance with the
// pattern without passing the end. A "*" also takes an empty segment, so "/_/orders/" fits {"_",
// "orders", "*"} and the handler gets an empty value.
bool encaja(std::span<const std::string_view> segs, Patron patron) {
  if (segs.size() != patron.size()) return false;
  auto s = segs.begin();
  for (const std::string_view w : patron) {
    if (w != "*" && w != *s) return false;
    ++s;
  }
  return true;
}

Respuesta no_encontrado(const Pedido& p) {
  return html(404, marco(p, "404", "<p>" + forma::esc(p.t("pelmo-not-found")) + "</p>"));
}

// The CSRF token of a POST: the form field, else the multipart text part, else the JSON member.
std::optional<std::string> token_csrf(const Pedido& p) {
  // The first place that holds the field decides, even if its value is empty or wrong; the later
  // ones are not tried then.
  if (auto it = p.forma.find("csrf"); it != p.forma.end()) return it->second;
  if (auto m = p.multiparte())
    if (auto it = m->campos.find("csrf"); it != m->campos.end()) return it->second;
  // A "csrf" member that isn't a string counts as no token at all.
  if (auto j = p.json(); j && j->is_object())
    if (auto it = j->find("csrf"); it != j->end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// The icon the frame links (browsers ask for one on every page): an empty one, kept a day.
Respuesta icono() {
  Respuesta r;
  r.cabeceras = {{"content-type", "image/x-icon"}, {"cache-control", "max-age=86400"}};
  return r;
}

}  // namespace

// Runs the numbered steps in order and returns at the first that answers. `pre` matters only to
// the login page.
Respuesta Panel::rutear_sin_historia(const Pedido& p, const std::optional<std::string>& pre) {
  // 1–3. What answers without a session.
  if (p.ruta == "/_/login") return auth::login(*this, p, pre);
  if (p.ruta == "/_/lang" && p.metodo == "GET") return cambiar_idioma(*this, p);
  if (p.ruta == "/_/favicon.ico" && p.metodo == "GET") return icono();
  // An empty result means the request was not for the public comments, and routing goes on.
  if (auto r = comentarios::comentarios_publicos(*this, p)) return std::move(*r);

  // 4, 5. Session, then the CSRF token of every POST.
  if (!p.sesion) return ir("/_/login");
  // Done once here, before the tables, so that a new POST route added below is covered without a
  // check of its own. Login and the public comments return earlier and don't pass through it. A
  // missing token is refused like a wrong one.
  if (p.metodo == "POST") {
    const auto token = token_csrf(p);
    if (!token || !auth::iguales(*token, p.sesion->second.csrf)) return prohibido(p);
  }

  // 6, 7. Segments; a mirror site tries its own table first.
  const auto segs = segmentos(p.ruta);
  // `front()` is valid because `segmentos` returns at least one segment. "/_/users" belongs to the
  // panel, "/about" to the site.
  const bool panel = segs.front() == "_";
  // Three outcomes: a failure with the offending root, an empty value for a site that is no
  // mirror, or the mirror's folder and its second part.
  auto espejo = espejo_o_motivo();
  if (!espejo)
    return html(500, marco(p, "500",
                           "<p class=error>" +
                               forma::esc(p.ta("pelmo-mirror-root-outside", {{"root", espejo.error()}})) + "</p>"));
  // What matches nothing here goes on to the general tables, so a mirror still has pages such as
  // "/_/users". A GET outside "_" always ends in this block.
  if (*espejo) {
    const auto& raiz = (*espejo)->first;
    if (p.metodo == "GET" && (encaja(segs, {"_"}) || encaja(segs, {"_", ""}))) return espejo::tablero_espejo(p, raiz);
    if (p.metodo == "GET" && encaja(segs, {"_", "fonts"})) return espejo::ver_tipografias(p, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "fonts"})) return espejo::cambiar_tipografia(*this, p, raiz);
    const auth::Sesion& s = p.sesion->second;
    // The whole path is decoded here, unlike the panel's routes, which decode segment by segment.
    if (p.metodo == "GET" && !panel)
      return espejo::servir_espejo(raiz, (*espejo)->second, forma::decodificar(p.ruta), p.idioma);
    if (p.metodo == "GET" && encaja(segs, {"_", "edit"})) return espejo::editar_espejo(*this, p, s, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "edit"})) return espejo::guardar_espejo(*this, p, raiz);
    if (p.metodo == "GET" && encaja(segs, {"_", "palette"})) return espejo::ver_paleta(s, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "palette"})) return espejo::cambiar_paleta(*this, p, s, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "fonts", "fetch"})) return espejo::traer_fuentes(*this, p, s, raiz);
    if (p.metodo == "GET" && encaja(segs, {"_", "new"})) return espejo::form_pagina(p, s, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "new"})) return espejo::crear_pagina(*this, p, s, raiz);
  }

  // 8. The general tables.
  const auth::Sesion& sesion = p.sesion->second;
  // Decoding comes after the split, so an encoded slash stays inside its segment: "/_/e/a%2Fb/c"
  // gives "a/b" and "c", not an extra segment. Call it only once `encaja` has matched, since
  // `segs[i]` is not checked for range.
  const auto seg = [&](std::size_t i) { return forma::decodificar(segs[i]); };
  if (p.metodo == "GET") {
    if (!panel) return vista_previa::vista_previa(*this, p);
    if (encaja(segs, {"_"}) || encaja(segs, {"_", ""})) return entradas::tablero(*this, p);
    if (encaja(segs, {"_", "new"})) return entradas::form_nueva(*this, p, sesion);
    if (encaja(segs, {"_", "e", "*", "*"})) return entradas::editar(*this, p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "users"})) return usuarios::pagina_usuarios(*this, p, sesion);
    if (encaja(segs, {"_", "publish"})) return publicar::ver_publicar(*this, p);
    // Without its store configured the page answers 404, as an unknown address does; visits and
    // orders follow the same rule.
    if (encaja(segs, {"_", "forms"})) return config.kv_formularios ? envios::envios(*this, p) : no_encontrado(p);
    if (encaja(segs, {"_", "visits"}))
      return config.registro_accesos ? visitas::pagina_visitas(*this, p) : no_encontrado(p);
    if (encaja(segs, {"_", "media"})) return medios::medios(*this, p);
    if (encaja(segs, {"_", "history"})) return publicar::historia(*this, p);
    if (encaja(segs, {"_", "diff"})) return publicar::comparar(*this, p);
    if (encaja(segs, {"_", "orders"})) return config.kv_pedidos ? pedidos::pedidos(*this, p) : no_encontrado(p);
    if (encaja(segs, {"_", "newsletter"})) return boletin::pagina_boletin(*this, p);
    if (encaja(segs, {"_", "requests"})) return propuestas::pagina_pedidos(*this, p, sesion);
    if (encaja(segs, {"_", "proposals"})) return propuestas::pagina_propuestas(*this, p, sesion);
    if (encaja(segs, {"_", "preview", "*"})) return vista_previa::elegir_vista(*this, p, seg(2));
    if (encaja(segs, {"_", "comments"})) return comentarios::ver_comentarios(*this, p);
    if (encaja(segs, {"_", "theme"})) return editor::editor_tema(*this, p, sesion);
    if (encaja(segs, {"_", "blocks", "*", "*"})) return editor::editor_bloques(*this, p, sesion, seg(2), seg(3));
    return no_encontrado(p);
  }
  if (p.metodo == "POST") {
    // The key is let go while the session is still open, then the session is closed, and the
    // redirect replaces the cookie with an empty value.
    if (encaja(segs, {"_", "logout"})) {
      soltar_llave(sesion);
      sesiones.cerrar(p.sesion->first);
      Respuesta r = ir("/_/login");
      poner_cookie(r, nombre_cookie(""), "", 0);
      return r;
    }
    if (encaja(segs, {"_", "users"})) return usuarios::alta_usuario(*this, p, sesion);
    // These two segments go on as they stand in the path, without the decoding that `seg` does.
    if (encaja(segs, {"_", "users", "*", "*"})) return usuarios::mover_usuario(*this, p, sesion, segs[2], segs[3]);
    if (encaja(segs, {"_", "publish"})) return publicar::publicar(*this, p);
    if (encaja(segs, {"_", "media"})) return medios::subir(*this, p);
    if (encaja(segs, {"_", "rollback"})) return publicar::rollback(*this, p);
    // Patterns compare whole words, so "restore-folder" and "restore" can't be mistaken for each
    // other, whatever their order here.
    if (encaja(segs, {"_", "restore-folder"})) return publicar::restaurar_carpeta(*this, p);
    if (encaja(segs, {"_", "restore"})) return historia::restaurar(*this, p, sesion);
    if (encaja(segs, {"_", "new"})) return entradas::crear(*this, p, sesion);
    if (encaja(segs, {"_", "e", "*", "*"})) return entradas::guardar(*this, p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "e", "*", "*", "current"})) return entradas::al_dia(*this, p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "e", "*", "*", "reviewed"})) return entradas::revisada(*this, p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "e", "*", "*", "translate"})) return entradas::traducir(*this, p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "orders", "*"}))
      return config.kv_pedidos ? pedidos::mover_pedido(*this, p, seg(2)) : no_encontrado(p);
    if (encaja(segs, {"_", "newsletter", "*", "*"})) return boletin::mandar_boletin(*this, p, seg(2), seg(3));
    if (encaja(segs, {"_", "agents"})) return usuarios::alta_agente(*this, p, sesion);
    if (encaja(segs, {"_", "agents", "*", "revoke"})) return usuarios::revocar_agente(*this, p, sesion, seg(2));
    if (encaja(segs, {"_", "requests"})) return propuestas::alta_pedido(*this, p, sesion);
    // Only these two words are accepted, so `segs[3]` reaches the handler as "approve" or "close";
    // any other falls through to the 405.
    if (encaja(segs, {"_", "proposals", "*", "approve"}) || encaja(segs, {"_", "proposals", "*", "close"}))
      return propuestas::decidir_propuesta(*this, p, sesion, segs[2], segs[3]);
    if (encaja(segs, {"_", "comments", "*", "*"})) return comentarios::mover_comentario(*this, p, segs[2], segs[3]);
    if (encaja(segs, {"_", "theme"})) return editor::guardar_tema(*this, p, sesion);
    if (encaja(segs, {"_", "theme", "preview"})) return editor::vista_tema(*this, p, sesion);
    if (encaja(segs, {"_", "blocks", "*", "*"})) return editor::guardar_bloques(*this, p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "blocks", "*", "*", "preview"})) return editor::vista_bloques(*this, p, seg(2), seg(3));
  }
  // Reached by a POST that matched no route and by methods other than GET and POST. An unmatched
  // GET has already had its 404.
  return html(405, "");
}

}  // namespace pelmo_panel
