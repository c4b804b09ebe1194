// A mirror site in the panel: its pages served with the in-place editing layer, its home, the
// page editor and its save, the palette, the typefaces and the web-font fetch, and new pages.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::espejo {

// A mirror file for GET outside "/_" (no role needed): the page folder's file, else under
// "/media/" the media folder's; HTML pages get the floating edit overlay before their last
// "</body>". Files open beneath their folder, never through a link that leads out; "404" else.
// Third-party scripts of the copy do not run with the editor's session (content policy).
Respuesta servir_espejo(const std::filesystem::path& raiz, const std::filesystem::path& medios, std::string_view ruta,
                        std::string_view idioma);
// A mirror site's home: its pages with their edit links, and the lint's findings.
Respuesta tablero_espejo(const Pedido& pedido, const std::filesystem::path& raiz);
// GET /_/fonts: the mirror's families (editors and admins).
Respuesta ver_tipografias(const Pedido& pedido, const std::filesystem::path& raiz);
// POST /_/fonts: one family replaced by another everywhere, each file's previous bytes kept.
Respuesta cambiar_tipografia(Panel& panel, const Pedido& pedido, const std::filesystem::path& raiz);
// The mirror edited in place. `editar_espejo`: GET /_/edit?page= (every role), the page
// without its scripts, carrying the editing layer and its data. `guardar_espejo`: POST
// /_/edit, the layer's changes replayed on the file while it still has the digest the layer
// loaded, its previous bytes kept as a version. The palette (GET and POST /_/palette,
// editors and admins), the web-font fetch (POST /_/fonts/fetch, editors and admins; holds
// `escritura` for its whole run, downloads included) and the new page (GET and POST /_/new,
// every role) complete it. Writers take `escritura`; requests already run on the blocking pool.
Respuesta editar_espejo(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion,
                        const std::filesystem::path& raiz);
Respuesta guardar_espejo(Panel& panel, const Pedido& pedido, const std::filesystem::path& raiz);
Respuesta ver_paleta(const auth::Sesion& sesion, const std::filesystem::path& raiz);
Respuesta cambiar_paleta(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion,
                         const std::filesystem::path& raiz);
Respuesta traer_fuentes(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion,
                        const std::filesystem::path& raiz);
Respuesta form_pagina(const Pedido& pedido, const auth::Sesion& sesion, const std::filesystem::path& raiz,
                      std::optional<std::string_view> error = std::nullopt);
Respuesta crear_pagina(Panel& panel, const Pedido& pedido, const auth::Sesion& sesion,
                       const std::filesystem::path& raiz);

}  // namespace pelmo_panel::espejo
