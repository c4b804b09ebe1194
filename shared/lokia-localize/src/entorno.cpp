/*
 * Reshapes the first usable locale variable into a code; whether that locale is known is not
 * checked here.
 */
#include "entorno.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"

namespace lokia_localize {

std::optional<std::string> locale_del_sistema() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* crudo = std::getenv(variable);
    if (!crudo || !*crudo || !base::utf8_valido(crudo)) continue;
    std::string_view valor = crudo;
    if (std::string_view(variable) == "LANGUAGE") valor = valor.substr(0, valor.find(':'));
    // With neither mark present the search gives npos and the whole value stays; "ca_ES@valencia"
    // is cut to "ca_ES".
    std::string locale(valor.substr(0, valor.find_first_of(".@")));
    std::replace(locale.begin(), locale.end(), '_', '-');
    return locale;
  }
  return std::nullopt;
}

}  // namespace lokia_localize
