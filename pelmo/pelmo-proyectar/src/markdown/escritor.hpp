// The HTML writer over cmark-gfm's tree: CommonMark's HTML for the core, this system's markup
// for the extensions, raw HTML passed or escaped, and every link and image target rewritten.
#pragma once

#include <cmark-gfm.h>

#include <string>

#include "pelmo_proyectar/markdown.hpp"

namespace pelmo_proyectar::markdown {

void escribir_html(cmark_node* documento, bool html_crudo, const Resolver& resolver,
                   std::string& salida);

}  // namespace pelmo_proyectar::markdown
