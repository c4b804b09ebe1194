// The content policy of a page of the site that the panel serves under its own origin: the
// working preview and a mirror's pages. What they hold was not all written by the person
// looking (an author's raw HTML before review, a page absorbed from elsewhere or changed by a
// proposal), so the site's own scripts run but nothing on the page reaches the panel's pages
// with that person's session: no requests from scripts, no frames, no windows of its own, no
// workers, and no other host's script. The origin is kept: an opaque one would send the page's
// own stylesheets, images and scripts without the session cookie, and show the site without
// any of them.
#pragma once

#include <string_view>

namespace pelmo_panel {

inline constexpr std::string_view kPoliticaSitioAislado =
    "sandbox allow-scripts allow-same-origin allow-forms; script-src 'self' 'unsafe-inline'; object-src 'none'; "
    "connect-src 'none'; frame-src 'none'; worker-src 'none'";

}  // namespace pelmo_panel
