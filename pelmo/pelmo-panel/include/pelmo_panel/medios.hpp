// How often the content of a read site names each media file, for the media page and the
// editors: a link in a body counts once per mention; a string field counts once for the media
// file it names exactly (after the leading "media/" and "/" a reference may carry).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pelmo_core/carpeta.hpp"
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel::medios {

// Media name -> uses; a file never named is absent.
std::map<std::string, std::uint64_t, std::less<>> usos_de_medios(const pelmo_core::carpeta::Proyecto& proyecto);

// The media page, with an error notice when given.
Respuesta medios(Panel& panel, const Pedido& pedido, const std::optional<std::string>& error = std::nullopt);
// An upload from the media page (303) or, with `json` in the query, from an editor's script
// (200 {"path"}). The stored file never replaces another and is never left half written.
Respuesta subir(Panel& panel, const Pedido& pedido);
// A refused upload: 400 {"error"} with `json` in the query, else the media page with it.
Respuesta subida_mal(Panel& panel, const Pedido& pedido, const std::string& mensaje);

}  // namespace pelmo_panel::medios
