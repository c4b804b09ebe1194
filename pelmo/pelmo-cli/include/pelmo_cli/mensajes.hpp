// The texts that verbs print, in the current locale: catalog messages with named text
// arguments (`ta`), the site model's stored messages (`decir`), and paths as shown.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmo_core/mensaje.hpp"

namespace pelmo {

// A catalog message in the current locale with named text arguments.
std::string ta(std::string_view id, const std::vector<std::pair<std::string_view, std::string_view>>& args = {});

// A stored message rendered in the current locale.
std::string decir(const pelmo_core::Mensaje& mensaje);

// A path as typed or as an operation returned it, invalid UTF-8 replaced; never quoted.
std::string visible(const std::filesystem::path& ruta);

// One word of a command line to copy into a shell: the text with control characters shown as
// U+FFFD, as it is when every character is one no shell treats specially, else in single
// quotes (a "'" as '\''), so that pasting it runs nothing the text chose.
std::string para_shell(std::string_view texto);

}  // namespace pelmo
