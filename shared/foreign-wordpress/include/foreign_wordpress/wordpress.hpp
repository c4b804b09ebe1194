// What a copy of a WordPress site (and of any site with sitemaps) needs to know: where the
// sitemaps are, the addresses a sitemap lists, which pages a copy never fetches, the version
// parameter WordPress puts on its assets, and whether a page posts a form back to the site.
// Pure functions over texts and parsed addresses; nothing fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foreign_url/url.hpp"

namespace foreign_wordpress {

// "/sitemap_index.xml", "/wp-sitemap.xml", "/sitemap.xml" at the root of `base`'s host.
std::vector<foreign_url::Url> sitemaps(const foreign_url::Url& base);

// The texts of the document's `<loc>` elements, found by text search: trimmed, CDATA unwrapped,
// the five XML entities decoded ("&amp;" first). A `<loc>` without its end ends the list, and
// so does the `hasta`-th text.
std::vector<std::string> locs(std::string_view documento, std::size_t hasta = SIZE_MAX);

// Whether the document is a sitemap index (it holds "<sitemapindex").
bool es_indice(std::string_view documento);

// The address without its "ver" query pairs; a query left empty goes with its "?", and the
// pairs that stay are written back in form encoding.
foreign_url::Url sin_version(const foreign_url::Url& url);

// Whether a page address is one a copy never fetches: admin, login, cart and feed paths, and
// any query key other than "lang" and "ver".
bool descartar(const foreign_url::Url& url);

// Whether the page holds any of the skipped paths above (the test `descartar` starts with).
bool ruta_saltada(const foreign_url::Url& url);

// Whether the page's raw text shows a form that posts back to the site.
bool tiene_formulario(std::string_view pagina);

}  // namespace foreign_wordpress
