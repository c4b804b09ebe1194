// Which files of a site folder decide what script the published site runs: the site file
// (it holds `raw_html`, a mirror's root and the rest), the templates, the assets, and, wherever
// else they lie (a mirror's root, media), pages, scripts and styles. Entries and interface texts
// are content: what they hold reaches a page escaped or sanitized. Only an admin may change
// the first kind, by whatever road (a proposal, a restore).
#pragma once

#include <string_view>

#include "pelmo_panel/auth.hpp"

namespace pelmo_panel::guiones {

// Whether writing or removing `ruta` ("/"-separated, relative to the site folder) can change
// which script the site runs.
bool decide(std::string_view ruta);

// Whether `rol` may write or remove `ruta` as far as the site's scripts go.
bool puede(auth::Rol rol, std::string_view ruta);

}  // namespace pelmo_panel::guiones
