#include <array>
#include <span>

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

namespace {

// Path segments: every leading slash removed, then split at each slash, empty ones kept.
std::vector<std::string_view> segmentos(std::string_view ruta) {
  while (ruta.starts_with('/')) ruta.remove_prefix(1);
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

bool encaja(std::span<const std::string_view> segs, Patron patron) {
  if (segs.size() != patron.size()) return false;
  auto s = segs.begin();
  for (const std::string_view w : patron) {
    if (w != "*" && w != *s) return false;
    ++s;
  }
  return true;
}

template <std::size_t N>
bool alguno(std::span<const std::string_view> segs, const std::array<Patron, N>& patrones) {
  for (const Patron& p : patrones)
    if (encaja(segs, p)) return true;
  return false;
}

// Routes whose pages later parts of the panel bring; until then they answer one page saying so.
const std::array<Patron, 4> kGetPendientes = {{{"_", "comments"},
                                                {"_", "requests"},
                                                {"_", "proposals"},
                                                {"_", "preview", "*"}}};
const std::array<Patron, 7> kPostPendientes = {{{"_", "agents"},
                                                {"_", "restore"},
                                                {"_", "requests"},
                                                {"_", "agents", "*", "revoke"},
                                                {"_", "comments", "*", "*"},
                                                {"_", "proposals", "*", "approve"},
                                                {"_", "proposals", "*", "close"}}};
const std::array<Patron, 6> kEspejoGet = {{{"_"}, {"_", ""}, {"_", "new"}, {"_", "edit"}, {"_", "fonts"}, {"_", "palette"}}};
const std::array<Patron, 5> kEspejoPost = {
    {{"_", "new"}, {"_", "edit"}, {"_", "fonts"}, {"_", "palette"}, {"_", "fonts", "fetch"}}};

Respuesta pendiente(const Pedido& p) {
  return html(501, marco(p, "501", "<p class=aviso>" + forma::esc(p.t("pelmo-panel-unavailable")) + "</p>"));
}

Respuesta no_encontrado(const Pedido& p) {
  return html(404, marco(p, "404", "<p>" + forma::esc(p.t("pelmo-not-found")) + "</p>"));
}

// The CSRF token of a POST: the form field, else the multipart text part, else the JSON member.
std::optional<std::string> token_csrf(const Pedido& p) {
  if (auto it = p.forma.find("csrf"); it != p.forma.end()) return it->second;
  if (auto m = forma::multiparte(p.tipo, base::vista(p.cuerpo)))
    if (auto it = m->campos.find("csrf"); it != m->campos.end()) return it->second;
  if (auto j = p.json(); j && j->is_object())
    if (auto it = j->find("csrf"); it != j->end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

}  // namespace

Respuesta Panel::rutear_sin_historia(const Pedido& p, const std::optional<std::string>& pre) {
  // 1–3. What answers without a session.
  if (p.ruta == "/_/login") return login(p, pre);
  if (p.ruta == "/_/lang" && p.metodo == "GET") return cambiar_idioma(p);
  if (auto r = comentarios_publicos(p)) return std::move(*r);

  // 4, 5. Session, then the CSRF token of every POST.
  if (!p.sesion) return ir("/_/login");
  if (p.metodo == "POST") {
    const auto token = token_csrf(p);
    if (!token || !auth::iguales(*token, p.sesion->second.csrf)) return prohibido(p);
  }

  // 6, 7. Segments; a mirror site tries its own table first.
  const auto segs = segmentos(p.ruta);
  const bool panel = segs.front() == "_";
  auto espejo = espejo_o_motivo();
  if (!espejo)
    return html(500, marco(p, "500",
                           "<p class=error>" +
                               forma::esc(p.ta("pelmo-mirror-root-outside", {{"root", espejo.error()}})) + "</p>"));
  if (*espejo) {
    const auto& raiz = (*espejo)->first;
    if (p.metodo == "GET" && (encaja(segs, {"_"}) || encaja(segs, {"_", ""}))) return tablero_espejo(p, raiz);
    if (p.metodo == "GET" && encaja(segs, {"_", "fonts"})) return ver_tipografias(p, raiz);
    if (p.metodo == "POST" && encaja(segs, {"_", "fonts"})) return cambiar_tipografia(p, raiz);
    if (p.metodo == "GET" && (!panel || alguno(segs, kEspejoGet))) return pendiente(p);
    if (p.metodo == "POST" && alguno(segs, kEspejoPost)) return pendiente(p);
  }

  // 8. The general tables.
  const auth::Sesion& sesion = p.sesion->second;
  const auto seg = [&](std::size_t i) { return forma::decodificar(segs[i]); };
  if (p.metodo == "GET") {
    if (!panel) return pendiente(p);
    if (encaja(segs, {"_"}) || encaja(segs, {"_", ""})) return tablero(p);
    if (encaja(segs, {"_", "new"})) return form_nueva(p, sesion);
    if (encaja(segs, {"_", "e", "*", "*"})) return editar(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "users"})) return pagina_usuarios(p, sesion);
    if (encaja(segs, {"_", "publish"})) return ver_publicar(p);
    if (encaja(segs, {"_", "forms"})) return config.kv_formularios ? envios(p) : no_encontrado(p);
    if (encaja(segs, {"_", "visits"})) return config.registro_accesos ? pagina_visitas(p) : no_encontrado(p);
    if (encaja(segs, {"_", "media"})) return medios(p);
    if (encaja(segs, {"_", "history"})) return historia(p);
    if (encaja(segs, {"_", "diff"})) return comparar(p);
    if (encaja(segs, {"_", "orders"})) return config.kv_pedidos ? pedidos(p) : no_encontrado(p);
    if (encaja(segs, {"_", "newsletter"})) return pagina_boletin(p);
    if (encaja(segs, {"_", "theme"})) return editor_tema(p, sesion);
    if (encaja(segs, {"_", "blocks", "*", "*"})) return editor_bloques(p, sesion, seg(2), seg(3));
    if (alguno(segs, kGetPendientes)) return pendiente(p);
    return no_encontrado(p);
  }
  if (p.metodo == "POST") {
    if (encaja(segs, {"_", "logout"})) {
      sesiones.cerrar(p.sesion->first);
      Respuesta r = ir("/_/login");
      poner_cookie(r, nombre_cookie(""), "", 0);
      return r;
    }
    if (encaja(segs, {"_", "users"})) return alta_usuario(p, sesion);
    if (encaja(segs, {"_", "users", "*", "*"})) return mover_usuario(p, sesion, segs[2], segs[3]);
    if (encaja(segs, {"_", "publish"})) return publicar(p);
    if (encaja(segs, {"_", "media"})) return subir(p);
    if (encaja(segs, {"_", "rollback"})) return rollback(p);
    if (encaja(segs, {"_", "restore-folder"})) return restaurar_carpeta(p);
    if (encaja(segs, {"_", "new"})) return crear(p, sesion);
    if (encaja(segs, {"_", "e", "*", "*"})) return guardar(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "e", "*", "*", "current"})) return al_dia(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "e", "*", "*", "reviewed"})) return revisada(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "e", "*", "*", "translate"})) return traducir(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "orders", "*"}))
      return config.kv_pedidos ? mover_pedido(p, seg(2)) : no_encontrado(p);
    if (encaja(segs, {"_", "newsletter", "*", "*"})) return mandar_boletin(p, seg(2), seg(3));
    if (encaja(segs, {"_", "theme"})) return guardar_tema(p, sesion);
    if (encaja(segs, {"_", "theme", "preview"})) return vista_tema(p, sesion);
    if (encaja(segs, {"_", "blocks", "*", "*"})) return guardar_bloques(p, sesion, seg(2), seg(3));
    if (encaja(segs, {"_", "blocks", "*", "*", "preview"})) return vista_bloques(p, seg(2), seg(3));
    if (alguno(segs, kPostPendientes)) return pendiente(p);
  }
  return html(405, "");
}

}  // namespace pelmo_panel
