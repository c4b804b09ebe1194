// An entry body pointed at the absorbed copies: each reference with a local address replaced
// by it ("{{media}}/..." for a file under "/media/", which the projection expands), as plain
// text after a quote, apostrophe, space or comma, so the rest of the body stays byte for byte.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "pelmo_absorber/absorber.hpp"

namespace pelmo_absorber::contenido {

// `base` is the body's old address. Same-site references without a copy go into `faltantes`
// by their key; references to other sites stay as they are. Never fails.
std::string con_media(std::string_view cuerpo, const Url& base, const Absorber& absorbedor,
                      std::set<std::string>& faltantes);

}  // namespace pelmo_absorber::contenido
