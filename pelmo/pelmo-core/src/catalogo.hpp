// The one door to the message catalog of the shared foundations.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmo_core::catalogo {

using Pares = std::vector<std::pair<std::string, std::string>>;

std::string texto(std::string_view locale, const char* id);
std::string texto(std::string_view locale, const char* id, const Pares& args);

}  // namespace pelmo_core::catalogo
