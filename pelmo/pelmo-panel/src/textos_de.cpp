/*
 * Collects the string elements of a JSON array in order, skipping the rest; a non-array gives an
 * empty list.
 */
#include "pelmo_panel/panel.hpp"

namespace pelmo_panel {

std::vector<std::string> textos_de(const nlohmann::json& valor) {
  std::vector<std::string> textos;
  if (!valor.is_array()) return textos;
  for (const auto& e : valor)
    if (e.is_string()) textos.push_back(e.get<std::string>());
  return textos;
}

}  // namespace pelmo_panel
