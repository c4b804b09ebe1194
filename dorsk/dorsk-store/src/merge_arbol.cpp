/*
 * Scans text line by line and answers yes at the first line that opens with seven equal `<`, `=`
 * or `>` characters.
 */
#include "dorsk_store/merge_arbol.hpp"

namespace dorsk_store::merge_arbol {

bool tiene_marcas_de_conflicto(std::string_view texto) {
  while (!texto.empty()) {
    const auto fin = texto.find('\n');
    std::string_view linea = texto.substr(0, fin);
    texto = fin == std::string_view::npos ? std::string_view{} : texto.substr(fin + 1);
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    if (linea.size() < 7) continue;
    const char c = linea[0];
    // Longer runs match too; six characters were skipped above.
    if ((c == '<' || c == '=' || c == '>') && linea.substr(0, 7).find_first_not_of(c) == std::string_view::npos) return true;
  }
  return false;
}

}  // namespace dorsk_store::merge_arbol
