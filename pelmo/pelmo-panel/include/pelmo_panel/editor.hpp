// What the blocks and theme editors (browser scripts) exchange with the server as JSON: the
// block catalogue, values converted between the site's TOML and JSON both ways, defects and
// refused-save rows, theme options, the pages offered for the theme preview, contrast rows,
// and the preview page with the site's stylesheets written into it. Pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pelmo_core/bloques.hpp"
#include "pelmo_core/carpeta.hpp"
#include "pelmo_core/tema.hpp"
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

}  // namespace pelmo_panel::editor
