// What the blocks and theme editors (browser scripts) exchange with the server as JSON: the
// block catalogue, values converted between the site's TOML and JSON both ways, defects and
// refused-save rows, theme options, the pages offered for the theme preview, contrast rows,
// and the preview page with the site's stylesheets written into it. Pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelmo_core/bloques.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/tema.hpp"
#include "pelmo_panel/panel.hpp"
#include "pelmo_proyectar/proyectar.hpp"

namespace pelmo_panel::editor {

// "text", "long_text", "markdown", "media", "link", "html", "bool", "choice", "items".
nlohmann::json dato_json(pelmo_core::bloques::TipoDato tipo);
// [{name, data, required, options (choice), fields/min/max (items)}], item fields recursively.
nlohmann::json campos_json(std::span<const pelmo_core::bloques::CampoBloque> campos);
// [{kind, variants, fields}] for every block class, in catalogue order.
nlohmann::json catalogo_json();

// A stored value for the editor: date-times as their TOML text, a float that is not finite
// as null.
nlohmann::json a_json(const pelmo_core::modelo::Valor& valor);
// A submitted value for the site file; nothing for null and for blank texts, which leave
// arrays and tables at any depth. CR LF becomes LF; an integer over the signed range a float.
std::optional<pelmo_core::modelo::Valor> a_toml(const nlohmann::json& valor);

// [{file, field (or null), what}] for the errors only, in order.
nlohmann::json defectos_json(const std::vector<pelmo_core::Defecto>& defectos, std::string_view idioma);
// Refused saves: one {field, what} per message of the block check, under the blocks field...
nlohmann::json filas_bloques(const std::vector<pelmo_core::Mensaje>& mensajes, std::string_view campo,
                             std::string_view idioma);
// ...and one per finding of the theme check, under "theme.{key}".
nlohmann::json filas_tema(const pelmo_core::Hallazgos& hallazgos, std::string_view idioma);

// {roles, bases, fonts, radius, density, header, logo_position}.
nlohmann::json opciones_tema();
// [{url, title}] of the entries with a declared type and an address in the first language.
nlohmann::json paginas_tema(const pelmo_core::carpeta::Proyecto& proyecto);
// The site's language codes, in its file's order.
nlohmann::json idiomas_json(const pelmo_core::modelo::Sitio& sitio);

// One contrast row: `ratio` rounded to two decimals for showing, `ok` from the exact ratio.
nlohmann::json fila_contraste(std::string what, std::string fg, std::string bg, double ratio, double minimo);
// The rows of every pair the theme check measures, labels in `idioma`.
nlohmann::json filas_contraste(const pelmo_core::tema::Resuelto& resuelto, std::string_view idioma);

// The page with every exact `<link rel="stylesheet" href="/assets/….css">` of a projected
// stylesheet replaced by a style element holding it ("</" written "<\/", so nothing in it ends
// the element early). Other links are left as they are.
std::string hojas_adentro(std::string_view pagina, const std::vector<pelmo_proyectar::Pagina>& archivos);

// The blocks and theme editors' labels in a language: {key: text}.
nlohmann::json rotulos(std::string_view idioma);

// The blocks and theme editors: one page, its data as a JSON island and the editors' script,
// which asks for previews and saves as JSON. `pagina_editor` frames that page, its policy
// letting only its own script run; `idioma` is the query's `lang` when the site has it,
// else the base language (the site has one).
Respuesta pagina_editor(const Pedido& pedido, std::string_view titulo, const nlohmann::json& datos);
std::string idioma(const Pedido& pedido, const pelmo_core::modelo::Sitio& sitio);
// GET and POST /_/blocks/{type}/{key}?lang=: one language version's blocks. A save is
// checked, then written only while the file has the digest the page was built with.
Respuesta editor_bloques(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                         std::string_view clave);
Respuesta guardar_bloques(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                          std::string_view clave);
// The JSON body's `blocks` array as TOML; none for anything else.
std::optional<pelmo_core::modelo::Valor> leer_bloques_pedidos(const Pedido& pedido);
// The blocks set in the read folder (an empty list drops the field); a language the entry
// lacks gets a new version beside the base one. Fails with "pelmo-not-found" or
// "pelmo-ed-no-base".
base::Resultado<void, std::string_view> con_bloques(pelmo_core::carpeta::Proyecto& proyecto, std::string_view tipo,
                                                    std::string_view clave, std::string_view idioma,
                                                    std::string_view campo, pelmo_core::modelo::Valor bloques);
// GET and POST /_/theme (editors and admins): the site file's `theme` table, rewritten in
// place with everything else in the file kept.
Respuesta editor_tema(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);
Respuesta guardar_tema(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);
// The JSON body's `theme` as the site model reads a theme; none when it refuses it.
std::optional<pelmo_core::tema::Tema> leer_tema_pedido(const Pedido& pedido);
// POST /_/blocks/{type}/{key}/preview and /_/theme/preview: the page the unsaved values
// would publish, projected in memory; nothing is written.
Respuesta vista_bloques(Panel& panel, const Pedido& pedido, std::string_view tipo, std::string_view clave);
Respuesta vista_tema(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);
// {html, defects} of the page at `pagina` ("/" when none) of the folder, its stylesheets
// inlined; `html` null with the error defects when the projection fails.
nlohmann::json vista(const Pedido& pedido, const pelmo_core::carpeta::Proyecto& proyecto,
                     const std::optional<std::string>& pagina);

}  // namespace pelmo_panel::editor
