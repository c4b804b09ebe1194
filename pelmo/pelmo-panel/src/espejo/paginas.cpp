/*
 * Serves the mirror's pages and media for viewing, and the page that edits one of them. For
 * viewing, a route is resolved to a file, read below its folder and, when it is HTML, given a
 * floating overlay whose link leads to the editor. For editing, the file's bytes go through the
 * DOM module together with the layer's style and script and a JSON block of data. Both answers are
 * sent with "no-store" and a content security policy of their own.
 */
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "debajo.hpp"
#include "espejo/capa.hpp"
#include "lokia_localize/localize.hpp"
#include "pelmo_espejo/dom.hpp"
#include "pelmo_espejo/espejo.hpp"
#include "pelmo_panel/espejo.hpp"
#include "pelmo_panel/guardar_espejo.hpp"
#include "sitio_aislado.hpp"

namespace pelmo_panel::espejo {

namespace {

namespace fs = std::filesystem;

// The route is escaped twice on purpose: `codificar` makes it one query value, then `esc` makes
// that fit for the attribute.
std::string overlay_espejo(std::string_view ruta, std::string_view idioma) {
  constexpr std::string_view pildora =
      "padding:.5rem .9rem;border-radius:999px;text-decoration:none;box-shadow:0 2px 10px rgba(0,0,0,.35);";
  return "<div id=\"pelmo-pre\" data-pelmo=\"\" style=\"position:fixed;right:1rem;bottom:1rem;z-index:2147483000;"
         "display:flex;gap:.5rem;font:14px/1.3 system-ui,sans-serif\"><a href=\"/_/edit?page=" +
         forma::esc(forma::codificar(ruta)) + "\" style=\"" + std::string(pildora) +
         "background:#2d7a3a;color:#fff\">✎ " + forma::esc(lokia_localize::t_en(idioma, "pelmo-edit-this")) +
         "</a><a href=\"/_/\" style=\"" + std::string(pildora) + "background:#141414;color:#f2f2f2\">" +
         forma::esc(lokia_localize::t_en(idioma, "pelmo-edit-back")) + "</a></div>";
}

// The editing page's data as the layer's script element carries it: "</" and "<!--" cannot end
// or change the element, whatever a label or route holds.
std::string datos_en_script(const nlohmann::json& datos) {
  // With the `replace` handler, invalid UTF-8 in a value becomes a replacement character; the
  // default handler would throw.
  std::string s = datos.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both replacements are valid JSON escapes, so the parsed data is unchanged: "</p>" goes out
    // as "<\/p>". In the other case just the "<" is consumed, and "!--" is copied by the next
    // turns.
    if (s.compare(i, 2, "</") == 0) {
      r += "<\\/";
      ++i;
    } else if (s.compare(i, 4, "<!--") == 0) {
      r += "\\u003c";
    } else {
      r += s[i];
    }
  }
  return r;
}

}  // namespace

Respuesta servir_espejo(const fs::path& raiz, const fs::path& medios, std::string_view ruta, std::string_view idioma) {
  fs::path carpeta = raiz;
  std::optional<fs::path> archivo = pelmo_espejo::archivo_de(raiz, ruta);
  // The site itself goes first, so its own "/media/" file wins over the media folder. Otherwise
  // "/media/a.png" is looked up as "a.png", and `carpeta` changes too because the read must start
  // from the folder that resolved the file.
  if (!archivo && ruta.size() >= 7 && ruta.starts_with("/media/")) {
    carpeta = medios;
    archivo = pelmo_espejo::archivo_de(medios, ruta.substr(7));
  }
  std::optional<std::string> bytes;
  if (archivo)
    if (auto leido = debajo::leer(carpeta, *archivo)) bytes = std::move(*leido);
  // A route that resolves to nothing and a file that cannot be read both end here.
  if (!bytes) return Respuesta{404, {}, "404", {}};

  const std::string tipo(tipo_de(archivo->string()));
  if (tipo.starts_with("text/html")) {
    // Lowering byte by byte keeps the length, so an offset found in the copy is valid in `bytes`,
    // and "</BODY>" is found too. The last match is taken, as earlier ones may be text inside a
    // script; with no match the overlay goes at the end.
    std::string bajas(*bytes);
    std::transform(bajas.begin(), bajas.end(), bajas.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto fin = bajas.rfind("</body>");
    bytes->insert(fin == std::string::npos ? bytes->size() : fin, overlay_espejo(ruta, idioma));
  }
  return Respuesta{200,
                   {{"content-type", tipo}, {"cache-control", "no-store"},
                    {"content-security-policy", std::string(kPoliticaSitioAislado)}},
                   std::move(*bytes),
                   {}};
}

Respuesta editar_espejo(Panel& panel, const Pedido& p, const auth::Sesion& sesion, const fs::path& raiz) {
  const auto pedida = p.consulta.find("page");
  const std::string ruta = pedida == p.consulta.end() ? "/" : pedida->second;
  const auto archivo = pelmo_espejo::archivo_de(raiz, ruta);
  if (!archivo) return html(404, marco(p, "404", "<p>" + forma::esc(p.t("pelmo-edit-bad-page")) + "</p>"));
  auto bytes = debajo::leer(raiz, *archivo);
  if (!bytes) return html(500, "");

  const auto barra = ruta.rfind('/');
  // The folder part of the route, with its slash: "/blog/post" gives "/blog/", and "/blog/" gives
  // itself.
  const std::string base = barra == std::string::npos ? "/" : ruta.substr(0, barra + 1);
  // Without a destination, a seed or a role other than `Autor`, the script receives null for
  // "publish".
  const bool publica = sesion.rol != auth::Rol::Autor && panel.config.destino && panel.config.semilla;
  nlohmann::json t = guardar_espejo::textos(p.idioma);
  // Each placeholder is replaced by itself, so "{page}" and "{site}" are still in the text that
  // reaches the script.
  t["paletteUse"] = p.ta("pelmo-palette-use", {{"page", "{page}"}, {"site", "{site}"}});
  // The digest is taken from the bytes as read from disk, before `para_editar` changes them.
  const nlohmann::json datos = {{"csrf", sesion.csrf},
                                {"digest", debajo::huella(*bytes)},
                                {"page", ruta},
                                {"publish", publica ? nlohmann::json("/_/publish") : nlohmann::json(nullptr)},
                                {"t", std::move(t)}};
  std::string pagina =
      pelmo_espejo::dom::para_editar(*bytes, base, capa::estilo(), capa::script(), datos_en_script(datos));
  return Respuesta{200,
                   {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"},
                    {"content-security-policy", capa::politica()}},
                   std::move(pagina),
                   {}};
}

}  // namespace pelmo_panel::espejo
