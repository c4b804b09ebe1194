// Test helper: the member names of a JSON object in written order, or of a template map,
// as one line ("a b c ") that an expectation compares whole.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "pelmo_plantilla/valor.hpp"

namespace prueba {

// Parses keeping the written order of members.
inline nlohmann::ordered_json json(std::string_view texto) { return nlohmann::ordered_json::parse(texto); }

inline std::string claves(const nlohmann::ordered_json& objeto) {
  std::string s;
  for (const auto& [k, v] : objeto.items()) s += k + " ";
  return s;
}

inline std::string claves(const pelmo_plantilla::Valor& mapa) {
  std::string s;
  for (const auto& [k, v] : *mapa.como_mapa()) s += k + " ";
  return s;
}

}  // namespace prueba
