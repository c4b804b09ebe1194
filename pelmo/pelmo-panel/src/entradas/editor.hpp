// What the entry editor's page, its save and its marks share: key checks, the value texts of
// the widgets, the language a request edits and the role rules on entry states.
#pragma once

#include <string>
#include <string_view>

#include "pelmo_core/carpeta.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::editor {

// 1 to 120 bytes of a-z, 0-9, "_" and "-".
bool clave_valida(std::string_view clave);
// A string as it is, the string items of an array joined with ", ", anything else inline TOML.
std::string texto_valor(const pelmo_core::modelo::Valor* valor);
// The value as a one-key TOML document under `nombre`; empty when absent or unwritable.
std::string texto_bloques(std::string_view nombre, const pelmo_core::modelo::Valor* valor);
// Draft and review: the states an author may work in.
bool puede_autor(pelmo_core::modelo::Estado estado);
// The query's `lang` when the site declares it, else the base language (the site has one).
std::string idioma_de(const pelmo_core::modelo::Sitio& sitio, const Pedido& pedido);
const pelmo_core::modelo::Entrada* entrada(const pelmo_core::carpeta::Proyecto& proyecto, std::string_view tipo,
                                           std::string_view clave);
// The blocks editor's field of a type: its first of kind blocks; null without one.
const pelmo_core::modelo::Campo* campo_de_bloques(const pelmo_core::modelo::Sitio& sitio, std::string_view tipo);
// The site's media names, in name order, as the editors' data lists them.
nlohmann::json nombres_de_medios(const pelmo_core::carpeta::Proyecto& proyecto);
// "/_/e/{type}/{key}{accion}?lang={lang}", each part percent-encoded.
std::string destino(std::string_view tipo, std::string_view clave, std::string_view idioma,
                    std::string_view accion = {});
}  // namespace pelmo_panel::editor

namespace pelmo_panel::entradas {

// The answer to a write refused or failed: the editor with both texts (409) or the I/O message
// alone (500).
Respuesta no_escrito(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                     std::string_view clave, const std::filesystem::path& archivo, std::string_view intento,
                     const base::Resultado<pelmo_core::carpeta::Guardado, pelmo_core::carpeta::ErrorIo>& r);

}  // namespace pelmo_panel::entradas
