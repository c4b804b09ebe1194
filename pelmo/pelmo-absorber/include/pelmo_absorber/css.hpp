// The absorber's rules for one address and for CSS text: where a style sheet refers to other
// files (by text search, comments and strings included), those places rewritten to the local
// copies, what one address written in a page becomes in the copy, and the key it is known by.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foreign_url/url.hpp"

namespace pelmo_absorber {

class Absorber;

using Tramo = std::pair<std::size_t, std::size_t>;  // byte offsets [start, end)

// The `url(...)` contents and quoted `@import` strings, sorted, without duplicates.
std::vector<Tramo> tramos_url_css(std::string_view css);
// Their texts as written, without the empty ones and data: addresses.
std::vector<std::string> urls_css(std::string_view css);
// Each address with a local copy replaced by its local address; the rest stays as written.
std::string reescribir_css(std::string_view css, const foreign_url::Url& base, const Absorber& absorber);
// The replacement of one address in a page, or none when it stays as written; same-site
// addresses without a copy go into `faltantes` by their key.
std::optional<std::string> reescribir_url(std::string_view texto, const foreign_url::Url& base, const Absorber& absorber,
                                          std::set<std::string>& faltantes);
// Without its "ver" query pairs and its fragment.
foreign_url::Url clave(const foreign_url::Url& url);

}  // namespace pelmo_absorber
