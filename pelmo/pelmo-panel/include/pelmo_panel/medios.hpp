// How often the content of a read site names each media file, for the media page and the
// editors: a link in a body counts once per mention; a string field counts once for the media
// file it names exactly (after the leading "media/" and "/" a reference may carry).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "pelmo_core/carpeta.hpp"

namespace pelmo_panel {

// Media name -> uses; a file never named is absent.
std::map<std::string, std::uint64_t, std::less<>> usos_de_medios(const pelmo_core::carpeta::Proyecto& proyecto);

}  // namespace pelmo_panel
