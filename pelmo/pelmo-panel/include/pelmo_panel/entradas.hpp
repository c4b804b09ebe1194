// The entries: the board that lists them, the entry editor with its save, the new-entry form,
// the translation marks and the machine translation of one language version.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::entradas {

Respuesta tablero(Panel& panel, const Pedido& pedido);

// The entry editor (GET /_/e/{type}/{key}?lang=): one language version of one entry, with
// `aviso` (ready HTML) under the heading. Every role may open it; what it offers follows
// the role. `editar_con_aviso` escapes a plain message into an error notice and answers 422.
Respuesta editar(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                 std::string_view clave, std::string_view aviso = {});
Respuesta editar_con_aviso(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                           std::string_view clave, std::string_view mensaje);
// The editor's save: the file is written only while it still has the fingerprint the editor
// was opened with (303), else the editor shows both texts (409).
Respuesta guardar(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                  std::string_view clave);
// The new-entry form (GET /_/new) with an optional error, and its action (POST /_/new): a
// draft base-language file, created only when none exists.
Respuesta form_nueva(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion,
                     std::optional<std::string_view> error = {});
Respuesta crear(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion);
// The translation marks: `al_dia` records the base version a translation matches,
// `revisada` clears the machine's mark (editors and admins).
Respuesta al_dia(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                 std::string_view clave);
Respuesta revisada(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                   std::string_view clave);
// The translate action: the model's version of the base language, written as the machine's
// (never over a person's). Waits for the model on the calling thread, holding no lock.
Respuesta traducir(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion, std::string_view tipo,
                   std::string_view clave);
// The file of an entry's version in one language: content/{type}/{key}.{lang}.md.
std::filesystem::path archivo_de_idioma(const std::filesystem::path& fuente, std::string_view tipo,
                                        std::string_view clave, std::string_view idioma);

}  // namespace pelmo_panel::entradas
