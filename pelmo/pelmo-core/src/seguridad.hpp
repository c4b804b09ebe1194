// Values of a site that become paths of the output or of the site folder are refused when
// they could lead outside it: ".." or "." segments, empty segments, backslashes, NUL bytes or
// an absolute path.
#pragma once

#include <string_view>

namespace pelmo_core::seguridad {

// A path below a page's folder (a slug): no leading "/" and no empty segment.
bool tramo_seguro(std::string_view ruta);
// A site address path (routes, prefixes, output paths, the media path): one leading and one
// trailing "/" allowed; the empty text is the site's root.
bool direccion_segura(std::string_view ruta);
// A path inside the site folder (the static root): relative, never climbing.
bool carpeta_interior(std::string_view ruta);
// A language code of BCP-47 shape: 2 to 8 letters, then "-" and 1 to 8 letters or digits.
bool codigo_idioma(std::string_view codigo);

}  // namespace pelmo_core::seguridad
