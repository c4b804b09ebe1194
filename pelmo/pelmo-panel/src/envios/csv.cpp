/*
 * Encodes one CSV cell so that a spreadsheet shows it as text instead of running it as a formula.
 */
#include "pelmo_panel/csv.hpp"

namespace pelmo_panel {

std::string celda_csv(std::string_view texto) {
  std::string t;
  if (!texto.empty() && std::string_view("=+-@\t\r").find(texto.front()) != std::string_view::npos) t = "'";
  t += texto;
  // The apostrophe goes in before the quoting, inside the quotes: `=a"b` becomes `"'=a""b"`.
  if (t.find_first_of(",\"\n\r") == std::string::npos) return t;
  std::string c = "\"";
  for (const char ch : t) {
    if (ch == '"') c += '"';
    c += ch;
  }
  return c + '"';
}

}  // namespace pelmo_panel
