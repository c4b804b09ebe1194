/*
 * Turns message ids, core messages and paths into text fit to print, repairing UTF-8 in paths, and
 * quotes words for commands the user may copy.
 */
#include "pelmo_cli/mensajes.hpp"

#include <span>

#include "base/utf8.hpp"
#include "lokia_localize/localize.hpp"

namespace pelmo {

std::string ta(std::string_view id, const std::vector<std::pair<std::string_view, std::string_view>>& args) {
  return lokia_localize::t_args(id, std::span<const lokia_localize::Argumento>(args));
}

std::string decir(const pelmo_core::Mensaje& mensaje) { return mensaje.en(lokia_localize::current_locale()); }

std::string visible(const std::filesystem::path& ruta) { return base::utf8_reparado(ruta.native()); }

// Empty text becomes '' and it's becomes 'it'\''s': a single quote cannot be escaped inside single
// quotes, so the quoting closes, adds an escaped one and reopens.
std::string para_shell(std::string_view texto) {
  const std::string t = base::utf8_mostrable(texto);
  constexpr std::string_view llanos =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
  if (!t.empty() && t.find_first_not_of(llanos) == std::string::npos) return t;
  std::string r = "'";
  for (char c : t) {
    if (c == '\'')
      r += "'\\''";
    else
      r += c;
  }
  return r + "'";
}

}  // namespace pelmo
