#include <array>

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

namespace {

// The panel's one style sheet, in every page (the content policy allows inline style only).
constexpr std::string_view kEstilo =
    "body{margin:0;font:15px/1.5 system-ui,sans-serif;color:#1d1d1f;background:#fafaf7}"
    "header{display:flex;flex-wrap:wrap;align-items:center;gap:.4em 1.2em;padding:.6em "
    "1.2em;background:#20232a;color:#fff}"
    "header a{color:#fff;text-decoration:none}header strong{margin-right:.6em}.yo{margin-left:auto}"
    "header>strong+.idiomas{margin-left:auto}.idiomas a{margin:0 .2em}"
    ".idiomas a[aria-current]{text-decoration:underline}.yo button{padding:.15em .6em}"
    "main{max-width:60em;margin:1.5em auto;padding:0 1.2em}"
    "table{width:100%;border-collapse:collapse;margin:.5em 0 1.5em}"
    "td,th{text-align:left;padding:.3em .5em;border-bottom:1px solid #e4e4de}"
    ".estado{display:inline-block;padding:0 .55em;border-radius:1em;font-size:.85em;background:#ececec}"
    ".published{background:#cdeccf}.draft{background:#efe4c8}.review{background:#e3dcf4}"
    ".aviso,.error{padding:.6em 1em;border-radius:.4em;margin:.8em 0}"
    ".aviso{background:#fff4c2;border:1px solid #e8d36b}"
    ".error{background:#fde0e4;border:1px solid #eeaab5}"
    "label{display:block;margin:.8em 0 .2em;font-weight:600}"
    "input,select,textarea{box-sizing:border-box;width:100%;padding:.4em;font:inherit;border:1px solid "
    "#b9b9b2;border-radius:.3em;background:#fff}"
    "input[type=checkbox]{width:auto}textarea{min-height:18em;font-family:ui-monospace,monospace}"
    "button{font:inherit;color:#fff;background:#2b59c3;border:0;border-radius:.3em;padding:.4em 1em}"
    ".envios td{white-space:pre-wrap;overflow-wrap:anywhere}"
    ".lado{display:grid;grid-template-columns:1fr 1fr;gap:1em}"
    ".base{white-space:pre-wrap;opacity:.6;background:#f0f0eb;padding:.6em;border-radius:.3em}"
    ".diff{white-space:pre-wrap;font-family:ui-monospace,monospace}.entra{background:#dff3df}"
    ".sale{background:#fde0e4}";

std::string navegacion(const Pedido& p) {
  if (!p.sesion) return {};
  const auto& [token, s] = *p.sesion;
  const Config& c = p.panel->config;
  const bool espejo = p.panel->espejo().has_value();
  auto enlace = [&](std::string_view href, std::string_view id) {
    return "<a href=\"" + std::string(href) + "\">" + forma::esc(p.t(id)) + "</a>";
  };
  std::string n = enlace("/_/", "pelmo-board") + enlace("/_/new", espejo ? "pelmo-new-page" : "pelmo-new") +
                  enlace("/_/media", "pelmo-media") + enlace("/_/publish", "pelmo-publish") +
                  enlace("/_/history", "pelmo-history");
  const bool autor = s.rol == auth::Rol::Autor;
  if (c.kv_formularios) n += enlace("/_/forms", "pelmo-forms");
  if (s.rol == auth::Rol::Admin) n += enlace("/_/users", "pelmo-users");
  if (c.repo_historia) n += enlace("/_/proposals", "pelmo-proposals") + enlace("/_/requests", "pelmo-requests");
  if (c.registro_accesos && !autor) n += enlace("/_/visits", "pelmo-visits");
  if (c.kv_pedidos) n += enlace("/_/orders", "pelmo-orders");
  if (c.kv_boletin && !autor) n += enlace("/_/newsletter", "pelmo-nlp-title");
  if (!espejo && !autor) n += enlace("/_/theme", "pelmo-ed-theme");
  n += "<span class=yo>" + forma::esc(s.usuario) +
       " · <form method=post action=\"/_/logout\" style=display:inline>" + csrf_campo(s.csrf) + "<button>" +
       forma::esc(p.t("pelmo-logout")) + "</button></form></span>";
  return n;
}

std::string selector(const Pedido& p) {
  std::string vuelta = p.ruta;
  if (p.metodo == "GET" && !p.consulta.empty()) {
    vuelta += '?';
    bool primero = true;
    for (const auto& [k, v] : p.consulta) {
      if (!primero) vuelta += '&';
      primero = false;
      vuelta += forma::codificar(k) + "=" + forma::codificar(v);
    }
  }
  const std::string back = forma::esc(forma::codificar(vuelta));
  std::string enlaces;
  for (const std::string_view codigo : {"es", "en", "qu"}) {
    const std::string locale = lokia_localize::elegir(codigo);
    if (!enlaces.empty()) enlaces += ' ';
    enlaces += "<a href=\"/_/lang?to=" + std::string(codigo) + "&amp;back=" + back + "\" hreflang=" +
               std::string(codigo) + " lang=" + std::string(codigo) + (locale == p.idioma ? " aria-current=true" : "") +
               ">" + forma::esc(lokia_localize::t_en(locale, "pelmo-lang-self")) + "</a>";
  }
  return "<nav class=idiomas aria-label=\"" + forma::esc(p.t("pelmo-lang-choose")) + "\">" + enlaces + "</nav>";
}

// What a redirect's `done` word says on the next page, with `what` as the name it was done to.
struct Hecho {
  std::string_view palabra, mensaje;
};
constexpr std::array<Hecho, 14> kHechos = {{{"saved", "pelmo-edit-saved"},
                                            {"created", "pelmo-done-created"},
                                            {"current", "pelmo-done-current"},
                                            {"reviewed", "pelmo-done-reviewed"},
                                            {"user-added", "pelmo-done-user-added"},
                                            {"user-role", "pelmo-done-user-role"},
                                            {"user-password", "pelmo-done-user-password"},
                                            {"user-revoked", "pelmo-done-user-revoked"},
                                            {"user-deleted", "pelmo-done-user-deleted"},
                                            {"agent-added", "pelmo-done-agent-added"},
                                            {"agent-revoked", "pelmo-done-agent-revoked"},
                                            {"restored", "pelmo-done-restored"},
                                            {"uploaded", "pelmo-done-uploaded"},
                                            {"rolled-back", "pelmo-done-rolled-back"}}};

// The one line a GET reached through `ir_hecho` opens with (the editor's `saved=1` counts as
// "saved"); empty for any other request and for a word outside the table.
std::string linea_hecho(const Pedido& p) {
  if (p.metodo != "GET") return {};
  const auto campo = [&](std::string_view k) {
    const auto it = p.consulta.find(k);
    return it == p.consulta.end() ? std::string_view() : std::string_view(it->second);
  };
  const std::string_view palabra = campo("saved") == "1" ? "saved" : campo("done");
  for (const Hecho& h : kHechos)
    if (h.palabra == palabra)
      return "<p class=aviso role=status>" + forma::esc(p.ta(h.mensaje, {{"name", campo("what")}})) +
             "</p>";
  return {};
}

struct Tipo {
  std::string_view ext, tipo;
};
constexpr std::array<Tipo, 14> kTipos = {{{"js", "text/javascript; charset=utf-8"},
                                          {"css", "text/css; charset=utf-8"},
                                          {"html", "text/html; charset=utf-8"},
                                          {"htm", "text/html; charset=utf-8"},
                                          {"txt", "text/plain; charset=utf-8"},
                                          {"xml", "application/xml"},
                                          {"atom", "application/atom+xml"},
                                          {"svg", "image/svg+xml"},
                                          {"png", "image/png"},
                                          {"jpg", "image/jpeg"},
                                          {"jpeg", "image/jpeg"},
                                          {"gif", "image/gif"},
                                          {"webp", "image/webp"},
                                          {"woff2", "font/woff2"}}};

}  // namespace

std::string marco(const Pedido& p, std::string_view titulo, std::string_view cuerpo) {
  std::string r = "<!doctype html><html lang=\"" + forma::esc(p.idioma) +
                  "\"><meta charset=utf-8><meta name=viewport content=\"width=device-width\"><meta name=robots "
                  "content=noindex><title>" +
                  forma::esc(titulo) + " · pelmo</title><style>";
  r += kEstilo;
  r += "</style><link rel=icon href=\"/_/favicon.ico\"><header><strong>pelmo</strong>" + navegacion(p) + selector(p) +
       "</header><main>";
  r += linea_hecho(p);
  r += cuerpo;
  r += "</main></html>";
  return r;
}

std::string lista_defectos(const Pedido& p, const std::vector<pelmo_core::Defecto>& defectos) {
  std::string r;
  for (const bool errores : {true, false}) {
    std::string items;
    for (const auto& d : defectos) {
      if (d.es_error() != errores) continue;
      items += "<li><code>" + forma::esc(d.ruta) + "</code>" + forma::esc(d.campo ? " [" + *d.campo + "]" : "") +
               ": " + forma::esc(d.texto(p.idioma)) + "</li>";
    }
    if (items.empty()) continue;
    r += std::string("<div class=") + (errores ? "error" : "aviso") + "><strong>" +
         forma::esc(p.t(errores ? "pelmo-errors" : "pelmo-warnings")) + "</strong><ul>" + items + "</ul></div>";
  }
  return r;
}

std::string_view tipo_de(std::string_view ruta) {
  const auto punto = ruta.rfind('.');
  const std::string_view ext = punto == std::string_view::npos ? ruta : ruta.substr(punto + 1);
  for (const Tipo& t : kTipos)
    if (t.ext == ext) return t.tipo;
  return "application/octet-stream";
}

Respuesta prohibido(const Pedido& p) {
  return html(403, marco(p, "403", "<p class=error>" + forma::esc(p.t("pelmo-forbidden")) + "</p>"));
}

}  // namespace pelmo_panel
