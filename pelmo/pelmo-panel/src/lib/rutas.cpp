/*
 * Sends each request to the handler that answers it. The order of the checks matters: first what
 * needs no session, then the session, then the CSRF token of a POST, then the mirror site's own
 * routes, and last the general GET and POST tables. Paths are cut by segmentos and compared by
 * encaja with fixed patterns, and the first match wins. An unknown panel GET ends in a 404 page,
 * and an unmatched POST or any other method in an empty 405.
 */
#include <span>

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

namespace {

// Path segments: every leading slash removed, then split at each slash, empty ones kept.
std::vector<std::string_view> segmentos(std::string_view ruta) {
  while (ruta.starts_with('/')) ruta.remove_prefix(1);
  // There is at least one segment, even for "/", which gives a single empty one, so the router may
  // read front() unchecked. "/_/" gives "_" and "". The views point into the caller's path, which
  // must outlive them.
  std::vector<std::string_view> s;
  for (;;) {
    const auto i = ruta.find('/');
    s.push_back(ruta.substr(0, i));
    if (i == std::string_view::npos) return s;
    ruta.remove_prefix(i + 1);
  }
}

// A route: fixed words, "*" for any one segment.
using Patron = std::initializer_list<std::string_view>;

// The counts are compared first, so `s` cannot run past the end, and "/_/new" cannot match a
// longer route that begins the same way. A "*" also accepts an empty segment.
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
  // The first place that has the field decides, even with an empty value: a wrong token in the
  // form is not made good by a right one in a later place.
  if (auto it = p.forma.find("csrf"); it != p.forma.end()) return it->second;
  if (auto m = p.multiparte())
    if (auto it = m->campos.find("csrf"); it != m->campos.end()) return it->second;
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

Respuesta Panel::rutear_sin_historia(const Pedido& p, const std::optional<std::string>& pre) {
  // 1–3. What answers without a session.
  if (p.ruta == "/_/login") return login(p, pre);
  if (p.ruta == "/_/lang" && p.metodo == "GET") return cambiar_idioma(p);
  if (p.ruta == "/_/favicon.ico" && p.metodo == "GET") return icono();
  // Readers have no session, so this must come before the session check. An empty result means
  // that the request is not one of theirs and routing goes on.
  if (auto r = comentarios_publicos(p)) return std::move(*r);

  // 4, 5. Session, then the CSRF token of every POST.
  if (!p.sesion) return ir("/_/login");
  if (p.metodo == "POST") {
    const auto token = token_csrf(p);
    // A missing token is refused just like a wrong one, before any handler below sees the request.
    if (!token || !auth::iguales(*token, p.sesion->second.csrf)) return prohibido(p);
  }

  // 6, 7. Segments; a mirror site tries its own table first.
  const auto segs = segmentos(p.ruta);
  // False for paths of the site itself, which are shown as a preview or from the mirror and not
  // looked up among the panel's pages.
  const bool panel = segs.front() == "_";
  // There are three outcomes: an error, which stops every request that gets this far; an empty
  // value, for a site that is not a mirror; or a pair whose first member is the mirror's root.
  auto espejo = espejo_o_motivo();
  if (!espejo)
    return html(500, marco(p, "500",
                           "<p class=error>" +
                               forma::esc(p.ta("pelmo-mirror-root-outside", {{"root", espejo.error()}})) + "</p>"));
  // These routes take the place of the general ones with the same path. What matches none of them
  // falls through, so "/_/users" is answered by the general table on a mirror too.
  if (*espejo) {
    const auto& raiz = (*espejo)->first;
    if (p.metodo == "GET" && (encaja(segs, {"_"}) || encaja(segs, {"_", ""}))) return tablero_espejo(p, raiz);
    if (p.metodo == "GET" && encaja(segs, {"_", "fonts"})) return ver_tipografias(p, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "fonts"})) return cambiar_tipografia(p, raiz);
    const auth::Sesion& s = p.sesion->second;
    if (p.metodo == "GET" && !panel) return servir_espejo(raiz, (*espejo)->second, forma::decodificar(p.ruta), p.idioma);
    if (p.metodo == "GET" && encaja(segs, {"_", "edit"})) return editar_espejo(p, s, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "edit"})) return guardar_espejo(p, raiz);
    if (p.metodo == "GET" && encaja(segs, {"_", "palette"})) return ver_paleta(s, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "palette"})) return cambiar_paleta(p, s, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "fonts", "fetch"})) return traer_fuentes(p, s, raiz);
    if (p.metodo == "GET" && encaja(segs, {"_", "new"})) return form_pagina(p, s, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "new"})) return crear_pagina(p, s, raiz);
  }

  // 8. The general tables.
  const auth::Sesion& sesion = p.sesion->second;
  // Decoding comes after the split, so an encoded slash stays inside its segment: "a%2Fb" reaches
  // the handler as the single value "a/b", which the handler must expect.
  const auto seg = [&](std::size_t i) { return forma::decodificar(segs[i]); };
  if (p.metodo == "GET") {
    // From here on each GET path starts with "_", so the patterns below deal only with panel
    // pages.
    if (!panel) return vista_previa(p);
    if (encaja(segs, {"_"}) || encaja(segs, {"_", ""})) return tablero(p);
    if (encaja(segs, {"_", "new"})) return form_nueva(p, sesion);
    if (encaja(segs, {"_", "e", "*", "*"})) return editar(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "users"})) return pagina_usuarios(p, sesion);
    if (encaja(segs, {"_", "publish"})) return ver_publicar(p);
    // A page that depends on an optional setting answers 404 without it, as if the route did not
    // exist.
    if (encaja(segs, {"_", "forms"})) return config.kv_formularios ? envios(p) : no_encontrado(p);
    if (encaja(segs, {"_", "visits"})) return config.registro_accesos ? pagina_visitas(p) : no_encontrado(p);
    if (encaja(segs, {"_", "media"})) return medios(p);
    if (encaja(segs, {"_", "history"})) return historia(p);
    if (encaja(segs, {"_", "diff"})) return comparar(p);
    if (encaja(segs, {"_", "orders"})) return config.kv_pedidos ? pedidos(p) : no_encontrado(p);
    if (encaja(segs, {"_", "newsletter"})) return pagina_boletin(p);
    if (encaja(segs, {"_", "requests"})) return pagina_pedidos(p, sesion);
    if (encaja(segs, {"_", "proposals"})) return pagina_propuestas(p, sesion);
    if (encaja(segs, {"_", "preview", "*"})) return elegir_vista(p, seg(2));
    if (encaja(segs, {"_", "comments"})) return ver_comentarios(p);
    if (encaja(segs, {"_", "theme"})) return editor_tema(p, sesion);
    if (encaja(segs, {"_", "blocks", "*", "*"})) return editor_bloques(p, sesion, seg(2), seg(3));
    return no_encontrado(p);
  }
  if (p.metodo == "POST") {
    if (encaja(segs, {"_", "logout"})) {
      // The signing key is dropped along with the session, since llaves_ would otherwise keep it
      // after logout. The empty cookie with a lifetime of zero makes the browser forget its copy.
      soltar_llave(sesion);
      sesiones.cerrar(p.sesion->first);
      Respuesta r = ir("/_/login");
      poner_cookie(r, nombre_cookie(""), "", 0);
      return r;
    }
    if (encaja(segs, {"_", "users"})) return alta_usuario(p, sesion);
    // These segments are handed over undecoded, unlike those that go through `seg`.
    if (encaja(segs, {"_", "users", "*", "*"})) return mover_usuario(p, sesion, segs[2], segs[3]);
    if (encaja(segs, {"_", "publish"})) return publicar(p);
    if (encaja(segs, {"_", "media"})) return subir(p);
    if (encaja(segs, {"_", "rollback"})) return rollback(p);
    if (encaja(segs, {"_", "restore-folder"})) return restaurar_carpeta(p);
    if (encaja(segs, {"_", "restore"})) return restaurar(p, sesion);
    if (encaja(segs, {"_", "new"})) return crear(p, sesion);
    if (encaja(segs, {"_", "e", "*", "*"})) return guardar(p, sesion, seg(2), seg(3));
    // The longer "e" routes cannot be taken by the one above, because encaja also compares the
    // number of segments.
    if (encaja(segs, {"_", "e", "*", "*", "current"})) return al_dia(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "e", "*", "*", "reviewed"})) return revisada(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "e", "*", "*", "translate"})) return traducir(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "orders", "*"}))
      return config.kv_pedidos ? mover_pedido(p, seg(2)) : no_encontrado(p);
    if (encaja(segs, {"_", "newsletter", "*", "*"})) return mandar_boletin(p, seg(2), seg(3));
    if (encaja(segs, {"_", "agents"})) return alta_agente(p, sesion);
    if (encaja(segs, {"_", "agents", "*", "revoke"})) return revocar_agente(p, sesion, seg(2));
    if (encaja(segs, {"_", "requests"})) return alta_pedido(p, sesion);
    // The last word is spelled out in both patterns, so decidir_propuesta is only called from here
    // with "approve" or "close".
    if (encaja(segs, {"_", "proposals", "*", "approve"}) || encaja(segs, {"_", "proposals", "*", "close"}))
      return decidir_propuesta(p, sesion, segs[2], segs[3]);
    // Here the last segment is open: any word reaches mover_comentario, which has to tell the ones
    // it knows from the others.
    if (encaja(segs, {"_", "comments", "*", "*"})) return mover_comentario(p, segs[2], segs[3]);
    if (encaja(segs, {"_", "theme"})) return guardar_tema(p, sesion);
    if (encaja(segs, {"_", "theme", "preview"})) return vista_tema(p, sesion);
    if (encaja(segs, {"_", "blocks", "*", "*"})) return guardar_bloques(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "blocks", "*", "*", "preview"})) return vista_bloques(p, seg(2), seg(3));
  }
  // Methods other than GET and POST also end here once they have a session, as does a POST to a
  // path that only has a GET route.
  return html(405, "");
}

}  // namespace pelmo_panel
